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
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\') {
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

std::filesystem::path socketPathFor(const std::filesystem::path& maildir) {
  std::error_code ignored;
  auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(maildir), ignored);
  if (absolute.empty()) absolute = std::filesystem::absolute(maildir).lexically_normal();
  if (!absolute.has_filename() && absolute.has_parent_path()) absolute = absolute.parent_path();
  // FNV-1a: stable across runs and builds, which std::hash is not promised to be.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : absolute.string()) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.sock", static_cast<unsigned long long>(hash));

  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path folder = runtime && *runtime == '/'
                                     ? std::filesystem::path(runtime) / "tollgate"
                                     : std::filesystem::path("/tmp") / ("tollgate-" + std::to_string(::geteuid()));
  return folder / name;
}

}  // namespace tollgate::control
