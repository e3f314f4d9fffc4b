/*
 * Converts between the protocol's fields and their text: escaped, tab-separated lines, item
 * selections and the socket path for a mailbox. Decoding an encoded line gives its fields back,
 * except that no fields and one empty field both encode to an empty line. formatSelection writes a
 * text that parseSelection accepts.
 */
#include "control/protocol.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tollgate::control {

std::string encodeLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    for (char c : fields[i]) {
      switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
      }
    }
  }
  return line;
}

std::optional<std::vector<std::string>> decodeLine(const std::string& line) {
  // Starting with one empty field makes "" decode to one empty field and "a\tb" to two.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\') {
      // A trailing backslash, or an escape other than the four, makes the whole line bad.
      if (++i == line.size()) return std::nullopt;
      switch (line[i]) {
        case '\\': fields.back() += '\\'; break;
        case 't': fields.back() += '\t'; break;
        case 'n': fields.back() += '\n'; break;
        case 'r': fields.back() += '\r'; break;
        default: return std::nullopt;
      }
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string formatSelection(const std::vector<bool>& selected) {
  std::string text;
  for (std::size_t i = 0; i < selected.size(); ++i)
    if (selected[i]) text += (text.empty() ? "" : ",") + std::to_string(i + 1);
  return text;
}

std::optional<std::vector<bool>> parseSelection(const std::string& text, std::size_t count) {
  std::vector<bool> selected(count, false);
  std::size_t i = 0;
  auto skipSeparators = [&] {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t')) ++i;
  };
  // Bounded so that a long run of digits cannot overflow.
  auto number = [&]() -> std::optional<std::size_t> {
    std::size_t value = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9) value = value * 10 + (text[i++] - '0'), ++digits;
    if (digits == 0 || value == 0 || value > count || (i < text.size() && text[i] >= '0' && text[i] <= '9'))
      return std::nullopt;
    return value;
  };
  skipSeparators();
  // "all" may stand only with separators around it: " all," selects every item, while "all 2" is
  // refused.
  if (text.compare(i, 3, "all") == 0) {
    i += 3;
    skipSeparators();
    if (i != text.size()) return std::nullopt;
    return std::vector<bool>(count, true);
  }
  while (i < text.size()) {
    auto first = number();
    if (!first) return std::nullopt;
    auto last = first;
    // A range needs its end at or above its start: with count 5, "2-4 1" sets items 1 to 4, while
    // "4-2" is refused.
    if (i < text.size() && text[i] == '-') {
      ++i;
      last = number();
      if (!last || *last < *first) return std::nullopt;
    }
    for (std::size_t n = *first; n <= *last; ++n) selected[n - 1] = true;
    // Anything but a separator right after a number or range, as in "2x", refuses the whole text.
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') return std::nullopt;
    skipSeparators();
  }
  return selected;
}

std::filesystem::path socketPathFor(const std::filesystem::path& mailbox) {
  std::error_code ignored;
  // Resolves symbolic links in the existing part of the path, so two paths to one folder share a
  // socket; on error the absolute path is only normalised lexically.
  auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(mailbox), ignored);
  if (absolute.empty()) absolute = std::filesystem::absolute(mailbox).lexically_normal();
  // A trailing slash is dropped, so "/mail/" and "/mail" hash alike.
  if (!absolute.has_filename() && absolute.has_parent_path()) absolute = absolute.parent_path();
  // FNV-1a: stable across runs and builds, which std::hash is not promised to be.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : absolute.string()) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.sock", static_cast<unsigned long long>(hash));

  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR counts only when it is an absolute path; otherwise the folder goes under /tmp,
  // named with the effective user id.
  std::filesystem::path folder = runtime && *runtime == '/'
                                     ? std::filesystem::path(runtime) / "tollgate"
                                     : std::filesystem::path("/tmp") / ("tollgate-" + std::to_string(::geteuid()));
  return folder / name;
}

}  // namespace tollgate::control
