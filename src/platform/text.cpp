/*
 * ASCII-only case folding, comparison and search, a few string helpers, and the escaping of
 * control and bidirectional characters for display. The helpers keep no state, and none calls
 * another except through upper, which toUpperAscii, equalsIgnoreCase and findIgnoreCase share, so
 * every byte of 0x80 and above is compared only by its value.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdio>

namespace tollgate::platform {

namespace {
// Only a to z change; any other byte, including each byte of a UTF-8 sequence, is returned as it
// is.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = upper(c);
  return out;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // Unequal sizes fail first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

std::size_t findIgnoreCase(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char x, char y) { return upper(x) == upper(y); });
  // std::search returns begin for an empty needle; for an empty haystack that is also end, and the
  // needle check keeps it a hit at 0.
  return it == haystack.end() && !needle.empty() ? std::string_view::npos
                                                  : static_cast<std::size_t>(it - haystack.begin());
}

std::string joinWith(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string firstLine(const std::string& text) {
  // Without an LF, find gives npos and substr keeps the whole text.
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string trimSpaces(std::string_view text) {
  auto first = text.find_first_not_of(' ');
  // Empty or all-space text yields an empty string; otherwise last is always found too.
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
  // Each search resumes in searchstring after the match, so replacing "a" with "aa" turns "aaa"
  // into "aaaaaa" instead of looping.
  for (auto at = searchstring.find(findstring); at != std::string::npos; at = searchstring.find(findstring, from)) {
    out.append(searchstring, from, at - from);
    out += replacestring;
    from = at + findstring.size();
  }
  out.append(searchstring, from, std::string::npos);
  return out;
}

// Subjects and names come from strangers, decoded: an escape sequence in one
// must show as text, not move the cursor, recolour or retitle the terminal,
// and a right-to-left override must not turn "gpj.exe" into what it is not.
// C0 controls and DEL are bytes; C1 controls (U+0080-U+009F) and the
// overrides (U+202A-U+202E) and isolates (U+2066-U+2069) arrive as UTF-8.
std::string printable(const std::string& text) {
  std::string out;
  char escaped[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else if (byte == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", at(1));
      out += escaped;
      i += 1;
    } else if (byte == 0xE2 && ((at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) ||
                                (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9))) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", 0x2000 | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F));
      out += escaped;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tollgate::platform
