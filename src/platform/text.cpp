#include "platform/text.h"

#include <algorithm>

namespace tollgate::platform {

namespace {
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = upper(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

std::size_t findIgnoreCase(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char x, char y) { return upper(x) == upper(y); });
  return it == haystack.end() && !needle.empty() ? std::string_view::npos
                                                  : static_cast<std::size_t>(it - haystack.begin());
}

std::string trimSpaces(std::string_view text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string escapeFilterValue(const std::string& name) {
  std::string out = name;
  for (auto& c : out)
    if (c == '\'' || c == '"') c = '*';
  return out;
}

std::string strReplaceAll(const std::string& searchstring, const std::string& findstring,
                          const std::string& replacestring) {
  if (findstring.empty()) return searchstring;
  std::string out;
  std::size_t from = 0;
  for (auto at = searchstring.find(findstring); at != std::string::npos; at = searchstring.find(findstring, from)) {
    out.append(searchstring, from, at - from);
    out += replacestring;
    from = at + findstring.size();
  }
  out.append(searchstring, from, std::string::npos);
  return out;
}

}  // namespace tollgate::platform
