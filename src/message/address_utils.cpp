/*
 * Small address helpers built on plain string scanning: one builds the delimiter table that
 * `extractAddress` cuts at, one quotes an address into a sender filter, and the rest read the
 * person's own addresses from settings and check an address's shape. `getHeader` finds a header
 * line in the transport headers and, when the value holds an "@", passes it to `extractAddress`
 * with a closing carriage return. `extractAddress` returns "" until `addressDelimiters` has been
 * set from `makeAddressDelimiters`.
 */
#include "message/address_utils.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "message/message_layer.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tollgate {

using platform::trimSpaces;

// Keys are single characters because `extractAddress` looks each character up as a one-character
// string.
std::unique_ptr<CHashTable> makeAddressDelimiters() {
  auto table = std::make_unique<CHashTable>();
  table->setIgnoreCase(true);
  for (const char* key : {" ", "'", "<", ">", ";", "\r", "\n"}) table->Add(key, 1);
  return table;
}

std::string senderAddressFilter(const std::string& address) {
  return "[SenderEmailAddress] = '" + platform::strReplaceAll(address, "'", "''") + "'";
}

namespace {

bool isAddressCharacter(char c) {
  // Only the letter test uses the lowered character; digits and punctuation are compared as given.
  char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' || c == '-' || c == '_';
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The words of a setting that lists addresses: blanks, commas, semicolons,
// angle brackets and quotes separate them.
std::vector<std::string> addressWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + ' ') {
    if (std::string_view(" \t\r\n,;<>\"'()").find(c) == std::string_view::npos) {
      word += c;
      continue;
    }
    if (word.find('@') != std::string::npos) words.push_back(word);
    word.clear();
  }
  return words;
}

// Where the field `name` starts a header line, compared ignoring case. A
// name that merely ends another field's name ("Reply-To" inside
// "In-Reply-To") is not that field.
std::size_t findHeaderField(std::string_view headers, std::string_view name) {
  std::string field = std::string(name) + ":";
  for (std::size_t from = 0;;) {
    // Each search starts just past the previous hit, so a match inside "In-Reply-To:" is skipped
    // and the search goes on to a later line.
    auto at = platform::findIgnoreCase(headers.substr(from), field);
    if (at == std::string_view::npos) return at;
    at += from;
    if (at == 0 || headers[at - 1] == '\n') return at;
    from = at + 1;
  }
}

}  // namespace

bool hasTopLevelDomain(std::string_view address) {
  const auto dot = address.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto label = address.substr(dot + 1);
  constexpr std::size_t kLongestLabel = 63;
  // A one-letter label such as "c" fails here, and so does any label longer than 63 characters.
  if (label.size() < 2 || label.size() > kLongestLabel) return false;
  constexpr std::string_view kAsciiPrefix = "xn--";
  const bool asciiForm =
      label.size() > kAsciiPrefix.size() && platform::equalsIgnoreCase(label.substr(0, kAsciiPrefix.size()), kAsciiPrefix);
  if (asciiForm)
    return label.back() != '-' && std::all_of(label.begin(), label.end(), [](char c) {
             return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-';
           });
  return std::all_of(label.begin(), label.end(), isAsciiLetter);
}

std::vector<std::string> ownAddresses(const SettingsState& settings) {
  std::vector<std::string> own = addressWords(settings.prop_SenderAddress);
  // SenderAddress words come first and OwnAddresses follow; a duplicate appears twice.
  for (auto& alias : addressWords(settings.prop_OwnAddresses)) own.push_back(std::move(alias));
  return own;
}

std::string domainOf(const std::string& address) {
  auto at = address.rfind('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

bool MessageLayer::IsEMailAddress(const std::string& sEmail) const {
  std::string s = trimSpaces(sEmail);
  // Checks run from cheapest to dearest: length, a single "@", no blank, some ".", no "@" or "."
  // at either end, allowed characters, and last the top-level label.
  if (s.size() < 8) return false;
  auto at = s.find('@');
  if (at == std::string::npos || s.find(' ') != std::string::npos) return false;
  if (s.find('@', at + 1) != std::string::npos) return false;
  auto dot = s.find('.');
  if (dot == std::string::npos) return false;
  if (at == 0 || at == s.size() - 1 || dot == 0 || dot == s.size() - 1) return false;
  for (char c : s)
    if (!isAddressCharacter(c)) return false;
  return hasTopLevelDomain(s);
}

bool MessageLayer::isOwnAddress(const std::string& address) const {
  // Only `wanted` is trimmed; the own addresses come from `addressWords`, which never holds a
  // blank.
  const std::string wanted = trimSpaces(address);
  for (const auto& own : ownAddresses(*this))
    if (platform::equalsIgnoreCase(own, wanted)) return true;
  return false;
}

std::vector<std::string> MessageLayer::approvedOwnAddresses() {
  std::vector<std::string> approved;
  for (const auto& own : ownAddresses(*this))
    platform::skipOnError([&] {
      // Each lookup runs on its own inside `skipOnError`, so one failing lookup leaves out only
      // that address.
      if (lists().contains(ContactList::kApproved, own)) approved.push_back(own);
    });
  return approved;
}

std::string MessageLayer::getHeader(const CMailItem& item, const std::string& name) const {
  std::string headers;
  if (!platform::skipOnError([&] { headers = item.transportHeaders(); }) || headers.empty()) return "";
  auto field = findHeaderField(headers, name);
  if (field == std::string::npos) return "";
  // The value starts right after the colon, so `name.size() + 1` skips "name:". A value with no
  // carriage return after it gives "".
  auto start = field + name.size() + 1;
  auto end = headers.find('\r', start);
  if (end == std::string::npos) return "";
  std::string value = trimSpaces(std::string_view(headers).substr(start, end - start));
  // A value without an "@", such as "<>" in a Return-Path, is returned as it stands.
  if (value.find('@') == std::string::npos) return value;
  // The carriage return that ended the value ends the address too, so a
  // header holding one bare address ("X-Failed-Recipients: a@b.org") yields
  // it instead of nothing.
  return extractAddress(value + '\r');
}

std::string MessageLayer::extractAddress(const std::string& text) const {
  auto at = text.find('@');
  // Without a delimiter table no address can be cut, so the result is "".
  if (text.empty() || at == std::string::npos || !addressDelimiters) return "";
  auto isDelimiter = [&](char c) { return addressDelimiters->Exists(std::string(1, c)); };
  std::size_t left = at;
  bool leftFound = false;
  while (left > 0) {
    --left;
    if (isDelimiter(text[left])) {
      leftFound = true;
      break;
    }
  }
  std::size_t start = leftFound ? left + 1 : 0;
  std::size_t right = at + 1;
  while (right < text.size() && !isDelimiter(text[right])) ++right;
  // An address that runs to the end of the text, with no delimiter after it, gives "".
  if (right >= text.size()) return "";
  return trimSpaces(std::string_view(text).substr(start, right - start));
}

}  // namespace tollgate
