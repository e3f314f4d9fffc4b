/*
 * Reads and writes a settings hive in the REGEDIT4 text format. parseRegedit feeds trimmed,
 * numbered lines from Lines to a Parser, which requires the header as the first non-blank line,
 * then adds key lines and value lines to the Hive and stops at the first bad line, reporting its
 * number. key_ holds the last key line read, and every value line is stored under it. writeRegedit
 * writes the header, then each key and its values as quoted strings, dwords or hex, in forms the
 * parser reads back.
 */
#include "platform/regfile/regedit_format.h"

#include <cstdio>

namespace tollgate::platform::regfile {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The type that a bare "hex:" stands for when read, and that is written without "(type)".
constexpr std::uint32_t kBinaryType = 3;
// Bytes per written hex line before a backslash continuation.
constexpr std::size_t kHexBytesPerLine = 25;

// Dropping a trailing '\r' lets files with CRLF line ends read like files with LF line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
bool parseHex(std::string_view digits, std::size_t maxDigits, std::uint32_t& out) {
  // The digit limit keeps the result within 32 bits: 8 digits for a type or dword, 2 for one byte,
  // so "1f" gives 31.
  if (digits.empty() || digits.size() > maxDigits) return false;
  out = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) return false;
    out = out << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

// The lines of the text, trimmed, with their 1-based numbers.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {
    // A byte order mark is skipped only at the very start of the text.
    if (rest_.starts_with(kByteOrderMark)) rest_.remove_prefix(kByteOrderMark.size());
  }
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    std::size_t end = rest_.find('\n');
    line = trim(rest_.substr(0, end));
    // A last line with no newline is taken whole, and the rest is then empty.
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    // Counts every line read, including the continuation lines readHexData reads, so an error
    // names the line actually reached.
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

// Reads the quoted string that `s` starts with; `s` is left after the
// closing quote. A backslash escapes only a backslash or a quote; before
// anything else it is kept, as an import keeps it.
bool readQuoted(std::string_view& s, std::string& out) {
  // Starts at 1 because s[0] is the opening quote. On false, out still holds the text read so far.
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // A backslash is dropped only before a quote or another backslash: "a\"b" gives a"b, while
    // "a\qb" keeps a\qb.
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) c = s[++i];
    out += c;
  }
  return false;
}

class Parser {
 public:
  Parser(std::string_view text, Hive& hive) : lines_(text), hive_(hive) {}

  std::optional<ParseError> run() {
    std::string_view line;
    // Blank lines before the header are skipped, and a file of only blank lines parses as an empty
    // hive with no error.
    do {
      if (!lines_.next(line)) return std::nullopt;  // an empty file holds no keys
    } while (line.empty());
    if (line != kHeader) {
      failed("the file does not start with REGEDIT4");
      return error_;
    }
    while (lines_.next(line)) {
      if (line.empty() || line.front() == ';') continue;
      // The first character picks the kind of line: '[' is a key; '"' or '@' is a value.
      bool ok = line.front() == '['                       ? readKey(line)
                : line.front() == '"' || line.front() == '@' ? readValue(line)
                                                             : failed("not a key, a value or a comment");
      if (!ok) return error_;
    }
    return std::nullopt;
  }

 private:
  // Always returns false, so callers can return failed(...) in one step; the line number is that
  // of the last line read.
  bool failed(std::string reason) {
    error_ = ParseError{lines_.number(), std::move(reason)};
    return false;
  }

  bool readKey(std::string_view line) {
    // line is not empty here because its first character was '['.
    if (line.back() != ']') return failed("a key line must end with ]");
    std::string_view path = line.substr(1, line.size() - 2);
    if (path.starts_with('-')) return failed("a key deletion has no place in a settings file");
    if (!isValidKeyPath(path) || !path.starts_with("HKEY_")) return failed("not a key path");
    key_ = std::string(path);
    // The key is created on its own line, so a key with no values still appears in the hive.
    hive_.createKey(*key_);
    return true;
  }

  bool readValue(std::string_view line) {
    if (!key_) return failed("a value before any key");
    std::string name;
    // '@' is the default value, whose name is empty; it still goes through the name check below.
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!readQuoted(line, name)) {
      return failed("the value name has no closing quote");
    }
    if (!isValidValueName(name)) return failed("not a value name");
    line = trim(line);
    if (!line.starts_with('=')) return failed("the value name is not followed by =");
    // Spaces and tabs are allowed on either side of '='.
    line = trim(line.substr(1));
    HiveValue value;
    // readData has already recorded the error.
    if (!readData(line, value)) return false;
    hive_.setValue(*key_, name, std::move(value));
    return true;
  }

  bool readData(std::string_view data, HiveValue& value) {
    if (data.starts_with('"')) {
      std::string text;
      if (!readQuoted(data, text)) return failed("the string has no closing quote");
      if (!trim(data).empty()) return failed("text after the closing quote");
      // Strings are stored with a terminating zero added, so "abc" becomes 4 bytes.
      value = HiveValue{reg::kSz, text + '\0'};
      return true;
    }
    if (data.starts_with("dword:")) {
      std::uint32_t number = 0;
      // Reads the text after "dword:": "dword:ff" stores 255 as the four bytes dwordBytes makes.
      if (!parseHex(data.substr(6), 8, number)) return failed("a dword needs 1 to 8 hex digits");
      value = HiveValue{reg::kDword, dwordBytes(number)};
      return true;
    }
    if (data.starts_with("hex")) return readHexData(data.substr(3), value);
    if (data == "-") return failed("a value deletion has no place in a settings file");
    return failed("not a string, dword or hex value");
  }

  bool readHexData(std::string_view data, HiveValue& value) {
    // Plain "hex:" keeps this default. "hex(7):" replaces it with 7, parsed straight into
    // value.type.
    value.type = kBinaryType;
    if (data.starts_with('(')) {
      std::size_t close = data.find(')');
      if (close == std::string_view::npos || !parseHex(data.substr(1, close - 1), 8, value.type))
        return failed("hex(<type>) needs a type of 1 to 8 hex digits");
      data.remove_prefix(close + 1);
    }
    if (!data.starts_with(':')) return failed("hex data must follow a colon");
    std::string bytes{data.substr(1)};
    // A trailing backslash joins the next line. Lines has already trimmed that line, so the
    // two-space indent that hexData writes is dropped: "0a,\" then "  ff" gives "0a,ff".
    while (!bytes.empty() && bytes.back() == '\\') {
      bytes.pop_back();
      std::string_view more;
      if (!lines_.next(more)) return failed("the hex data continues past the end of the file");
      bytes += more;
    }
    // Bytes are comma-separated, with 1 or 2 hex digits each and spaces allowed around them;
    // "hex:" with nothing after it gives empty data.
    for (std::string_view rest = trim(bytes); !rest.empty();) {
      std::size_t comma = rest.find(',');
      std::uint32_t byte = 0;
      if (!parseHex(trim(rest.substr(0, comma)), 2, byte)) return failed("hex data must be bytes like 0a,ff");
      value.data += static_cast<char>(byte);
      if (comma == std::string_view::npos) break;
      rest = trim(rest.substr(comma + 1));
      // Refuses a trailing comma, as in "0a,ff,".
      if (rest.empty()) return failed("hex data ends with a comma");
    }
    return true;
  }

  Lines lines_;
  Hive& hive_;
  std::optional<std::string> key_;
  std::optional<ParseError> error_;
};

// Escapes exactly the two characters that readQuoted unescapes, so a written string reads back
// unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// Text with its one terminating zero and no line break fits between quotes.
bool fitsQuotes(const HiveValue& value) {
  // Only a string type ending in its one zero qualifies. A zero, CR or LF inside the text sends
  // the value to hex form with its type.
  if (value.type != reg::kSz || value.data.empty() || value.data.back() != '\0') return false;
  std::string_view text(value.data.data(), value.data.size() - 1);
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::string hexData(const HiveValue& value) {
  char buf[32];
  std::string out = "hex";
  // Type 3 is written as a bare "hex:", and any other type in lowercase hex, such as "hex(7):".
  if (value.type != kBinaryType) {
    std::snprintf(buf, sizeof buf, "(%x)", value.type);
    out += buf;
  }
  out += ':';
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    // After every 25 bytes comes a comma, a backslash, a newline and a two-space indent: 26 bytes
    // take two lines, the last holding one byte.
    if (i > 0) out += (i % kHexBytesPerLine == 0) ? ",\\\n  " : ",";
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(value.data[i]));
    out += buf;
  }
  return out;
}

std::string dataText(const HiveValue& value) {
  if (fitsQuotes(value)) return quoted(std::string_view(value.data).substr(0, value.data.size() - 1));
  // A dword is written as a dword only when it is exactly 4 bytes; any other length goes out as
  // hex with its type.
  if (value.type == reg::kDword && value.data.size() == 4) {
    char buf[16];
    // Eight zero-padded digits fall within the 1 to 8 digits the parser accepts.
    std::snprintf(buf, sizeof buf, "dword:%08x", dwordFromBytes(value.data));
    return buf;
  }
  return hexData(value);
}

}  // namespace

std::optional<ParseError> parseRegedit(std::string_view text, Hive& hive) { return Parser(text, hive).run(); }

std::string writeRegedit(const Hive& hive) {
  // The header is followed by a blank line, and so is each key's block below.
  std::string out = std::string(kHeader) + "\n\n";
  for (const auto& [folded, key] : hive.keys()) {
    out += '[' + key.path + "]\n";
    for (const auto& [upper, value] : key.values)
      out += (value.name.empty() ? "@" : quoted(value.name)) + '=' + dataText(value.value) + '\n';
    out += '\n';
  }
  return out;
}

}  // namespace tollgate::platform::regfile
