/*
 * Parses one filter condition left to right into an ItemFilter and compares text against it. The
 * parser expects a bracketed field, then "=", then either true/false or a single-quoted value.
 * Every malformed input goes through reject, which throws with the whole filter quoted in the
 * message.
 */
#include "platform/filter.h"

#include <cctype>

#include "platform/error.h"
#include "platform/text.h"

namespace tollgate::platform {

namespace {

[[noreturn]] void reject(const std::string& filter, const char* why) {
  throw Error(errors::kInvalidProcedureCall, "Cannot parse condition \"" + filter + "\": " + why);
}

void skipBlanks(const std::string& s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

}  // namespace

ItemFilter ItemFilter::parse(const std::string& filter) {
  std::size_t i = 0;
  skipBlanks(filter, i);
  if (i >= filter.size() || filter[i] != '[') reject(filter, "expected a [field]");
  auto close = filter.find(']', i);
  if (close == std::string::npos) reject(filter, "unclosed [field]");
  // The field name is taken exactly as written between the brackets, so "[ To ]" is an unknown
  // field.
  std::string field = filter.substr(i + 1, close - i - 1);
  i = close + 1;
  skipBlanks(filter, i);
  if (i >= filter.size() || filter[i] != '=') reject(filter, "expected =");
  ++i;
  skipBlanks(filter, i);

  ItemFilter result;
  if (equalsIgnoreCase(field, "UnRead")) {
    result.field = Field::UnRead;
    // The value is everything after "=", with trailing blanks dropped, and must be true or false
    // in any case.
    auto rest = filter.substr(i);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    if (equalsIgnoreCase(rest, "true")) result.flag = true;
    else if (equalsIgnoreCase(rest, "false")) result.flag = false;
    else reject(filter, "[UnRead] takes true or false");
    return result;
  }
  if (equalsIgnoreCase(field, "To")) result.field = Field::To;
  else if (equalsIgnoreCase(field, "SenderName")) result.field = Field::SenderName;
  else if (equalsIgnoreCase(field, "SenderEmailAddress")) result.field = Field::SenderEmailAddress;
  else reject(filter, "unknown field");

  if (i >= filter.size() || filter[i] != '\'') reject(filter, "expected a quoted value");
  ++i;
  bool closed = false;
  while (i < filter.size()) {
    char c = filter[i++];
    if (c == '\'') {
      // A doubled quote is kept as one and scanning continues, so 'O''Neil' yields O'Neil.
      if (i < filter.size() && filter[i] == '\'') {
        result.text += '\'';
        ++i;
        continue;
      }
      closed = true;
      break;
    }
    result.text += c;
  }
  if (!closed) reject(filter, "unclosed quote");
  skipBlanks(filter, i);
  // Only blanks may follow the closing quote.
  if (i != filter.size()) reject(filter, "text after the value");
  return result;
}

bool ItemFilter::matchesText(const std::string& value) const {
  // Only the address field trims both sides with trimSpaces before comparing; the other fields
  // compare as given.
  if (field == Field::SenderEmailAddress) return equalsIgnoreCase(trimSpaces(value), trimSpaces(text));
  return equalsIgnoreCase(value, text);
}

}  // namespace tollgate::platform
