/*
 * Reads contact cards from vCard text. Physical lines are joined into logical ones, each is split
 * at its first unquoted colon, and properties between BEGIN:VCARD and END:VCARD fill a Card with
 * its full name, first e-mail address and group mark. Text values are quoted-printable decoded
 * when marked so, unescaped, made valid UTF-8 and trimmed. readCards reads a file through a 16 MiB
 * limit.
 */
#include "platform/maildir/vcard.h"

#include <algorithm>
#include <optional>

#include "platform/error.h"
#include "platform/posix_io.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"

namespace tollgate::platform::maildir {

using store_common::toValidUtf8;

namespace {

constexpr std::size_t kFileLimit = 16 * 1024 * 1024;

struct Property {
  std::string name;  // upper case, group prefix removed
  std::string params;  // upper case, ";"-separated
  std::string value;
};

bool isQuotedPrintable(const std::string& params) { return params.find("QUOTED-PRINTABLE") != std::string::npos; }

// Splits "item1.EMAIL;TYPE=work:ann@example.org" into its parts; nothing for
// a line without a colon.
std::optional<Property> splitLine(std::string_view line) {
  bool quoted = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Colons inside double quotes are part of a parameter, not the separator.
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  auto head = line.substr(0, colon);
  auto semicolon = head.find(';');
  auto name = head.substr(0, semicolon);
  // The group prefix before the last dot goes: "item1.EMAIL" becomes "EMAIL".
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  Property property{toUpperAscii(name), semicolon == std::string_view::npos ? "" : toUpperAscii(head.substr(semicolon)),
                    std::string(line.substr(colon + 1))};
  return property;
}

// Logical lines: folded lines joined, and quoted-printable soft breaks of
// vCard 2.1 ("=" at the end of a line) followed.
std::vector<std::string> unfold(std::string_view text) {
  std::vector<std::string> lines;
  // Whether the line being joined is a quoted-printable property, known
  // once its colon arrives. Each piece is searched for the colon only once,
  // so a card folded into a million pieces is still read in one pass.
  std::optional<bool> quotedPrintable;
  std::size_t searchedTo = 0;
  bool softBreak = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    // A soft break is checked before folding, so the next line joins whole even if it starts with
    // a space.
    if (!lines.empty() && softBreak) {
      lines.back().pop_back();  // the "="
      lines.back() += line;
    } else if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // A folded line drops its one leading space or tab.
      lines.back() += line.substr(1);
    } else {
      lines.emplace_back(line);
      quotedPrintable.reset();
      searchedTo = 0;
    }
    auto& last = lines.back();
    if (!quotedPrintable) {
      // The search starts where the last one ended.
      auto colon = last.find(':', std::min(searchedTo, last.size()));
      searchedTo = last.size();
      if (colon != std::string::npos) quotedPrintable = isQuotedPrintable(toUpperAscii(last.substr(0, colon)));
    }
    // E.g. "NOTE;ENCODING=QUOTED-PRINTABLE:a=" ends in a soft break, so the next line takes the
    // place of the "=".
    softBreak = quotedPrintable.value_or(false) && !last.empty() && last.back() == '=';
  }
  return lines;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 lowers ASCII letters, so 'A' to 'F' match too.
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string decodeQuotedPrintable(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // "=C3=A9" gives the two bytes C3 and A9; an "=" not followed by two hex digits is kept as is.
    if (value[i] == '=' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 && hexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Undoes the escapes of vCard text values: \, \; \\ and \n.
std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      // Any other escaped character stands for itself, and a trailing lone backslash is kept.
      out += (next == 'n' || next == 'N') ? '\n' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string textOf(const Property& property) {
  std::string raw = isQuotedPrintable(property.params) ? decodeQuotedPrintable(property.value) : property.value;
  return trimSpaces(toValidUtf8(unescape(raw)));
}

}  // namespace

std::vector<Card> parseCards(std::string_view text) {
  std::vector<Card> cards;
  std::optional<Card> open;
  bool emailSeen = false;
  for (auto& line : unfold(text)) {
    auto property = splitLine(line);
    if (!property) continue;
    // Names and the trimmed, upper-cased value are compared, so "begin:vcard" opens a card too.
    auto value = toUpperAscii(trimSpaces(property->value));
    if (property->name == "BEGIN" && value == "VCARD") {
      // A BEGIN inside an open card starts over, dropping the unfinished one.
      open.emplace();
      emailSeen = false;
    } else if (!open) {
      continue;
    } else if (property->name == "END" && value == "VCARD") {
      // Only a card closed by END is kept; one still open at the end of the text is dropped.
      cards.push_back(std::move(*open));
      open.reset();
    } else if (property->name == "FN") {
      open->fullName = textOf(*property);
    } else if (property->name == "EMAIL" && !emailSeen) {
      open->email = textOf(*property);
      emailSeen = true;
    } else if ((property->name == "KIND" || property->name == "X-ADDRESSBOOKSERVER-KIND") && value == "GROUP") {
      open->group = true;
    }
  }
  return cards;
}

std::vector<Card> readCards(const std::filesystem::path& file) {
  auto cards = parseCards(readRegularFile(file, kFileLimit, "the contact file"));
  // Text without any complete card is an error, not an empty list.
  if (cards.empty()) throw Error(errors::kMailStore, "The contact file " + file.string() + " holds no vCard");
  return cards;
}

}  // namespace tollgate::platform::maildir
