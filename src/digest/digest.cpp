#include "digest/digest.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/hmac.h"

namespace tollgate {

namespace {

constexpr std::string_view kMarker = "Tollgate digest: ";
constexpr std::size_t kTagLength = 32;
constexpr auto kSoon = std::chrono::hours(48);

std::string tagOf(const std::string& secret, const DigestCommand& command) {
  switch (command.action) {
    case DigestAction::kRelease:
      return platform::hmacSha256Hex(secret, "digest-release:" + command.entryId).substr(0, kTagLength);
    case DigestAction::kReleaseAll:
      return platform::hmacSha256Hex(secret, "digest-release-all:" + std::to_string(command.writtenAt))
          .substr(0, kTagLength);
    case DigestAction::kDeleteAll:
      return platform::hmacSha256Hex(secret, "digest-delete-all:" + std::to_string(command.writtenAt))
          .substr(0, kTagLength);
  }
  return {};
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<std::int64_t> unixSecondsOf(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "release <id>", "release all <secs>" or "delete all <secs>"; the tag is
// already cut off.
std::optional<DigestCommand> parseCommand(std::string_view words) {
  if (startsWith(words, "release all ")) {
    auto at = unixSecondsOf(words.substr(12));
    if (at) return DigestCommand{DigestAction::kReleaseAll, {}, *at};
    return std::nullopt;
  }
  if (startsWith(words, "delete all ")) {
    auto at = unixSecondsOf(words.substr(11));
    if (at) return DigestCommand{DigestAction::kDeleteAll, {}, *at};
    return std::nullopt;
  }
  if (startsWith(words, "release ") && words.size() > 8) return DigestCommand{DigestAction::kRelease, std::string(words.substr(8)), 0};
  return std::nullopt;
}

// A field of the mail as one line: a sender's CR, LF or TAB cannot start a
// line of the digest that looks like ours.
std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  return out;
}

std::string localTime(platform::TimePoint when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %d %b %Y %H:%M", &local);
  return buf;
}

// RFC 6068: everything but unreserved characters is percent-encoded.
std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string commandLink(const std::string& ownAddress, const std::string& secret, const DigestCommand& command) {
  return "mailto:" + ownAddress + "?subject=" + percentEncoded(commandSubject(secret, command));
}

void appendEntry(std::string& body, const HeldEntry& entry, const std::string& ownAddress, const std::string& secret) {
  body += "  From:    " + oneLine(entry.sender) + "\n";
  body += "  Subject: " + oneLine(entry.subject) + "\n";
  body += "  Date:    " + localTime(entry.received) + "\n";
  body += "  Expires: " + (entry.expires ? localTime(*entry.expires) : std::string("never")) + "\n";
  body += "  Release: " + commandLink(ownAddress, secret, {DigestAction::kRelease, entry.entryId, 0}) + "\n\n";
}

}  // namespace

std::string commandSubject(const std::string& secret, const DigestCommand& command) {
  std::string words;
  switch (command.action) {
    case DigestAction::kRelease: words = "release " + command.entryId; break;
    case DigestAction::kReleaseAll: words = "release all " + std::to_string(command.writtenAt); break;
    case DigestAction::kDeleteAll: words = "delete all " + std::to_string(command.writtenAt); break;
  }
  return std::string(kMarker) + words + " " + tagOf(secret, command);
}

ReadCommand readCommand(const std::string& subject, const std::string& secret) {
  const auto marker = subject.find(kMarker);
  if (marker == std::string::npos) return {};
  std::string_view rest(subject);
  rest.remove_prefix(marker + kMarker.size());
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  // The tag is the last word; an entry id may itself hold spaces.
  const auto lastSpace = rest.rfind(' ');
  if (lastSpace == std::string_view::npos) return {CommandCheck::kForged, {}};
  const auto tag = rest.substr(lastSpace + 1);
  auto command = parseCommand(rest.substr(0, lastSpace));
  if (!command || secret.empty() || tag.size() != kTagLength ||
      !platform::constantTimeEquals(tag, tagOf(secret, *command)))
    return {CommandCheck::kForged, {}};
  return {CommandCheck::kValid, *command};
}

DigestText composeDigest(const std::vector<HeldEntry>& held, platform::TimePoint now, const std::string& ownAddress,
                         const std::string& secret) {
  std::vector<const HeldEntry*> soon, later;
  for (const auto& entry : held) (entry.expires && *entry.expires - now <= kSoon ? soon : later).push_back(&entry);

  DigestText text;
  text.subject = "Tollgate: " + std::to_string(held.size()) + (held.size() == 1 ? " message" : " messages") +
                 " held in Quarantined";
  auto& body = text.body;
  body += "Tollgate holds " + std::to_string(held.size()) +
          (held.size() == 1 ? " message" : " messages") +
          " from senders it does not know yet. Each is deleted when it expires,\n"
          "unless its sender answers the challenge or you release it. To release one, follow its\n"
          "Release link and send the mail it opens, unchanged.\n\n";
  if (!soon.empty()) {
    body += "EXPIRES WITHIN TWO DAYS (" + std::to_string(soon.size()) + ")\n\n";
    for (const auto* entry : soon) appendEntry(body, *entry, ownAddress, secret);
  }
  if (!later.empty()) {
    body += "HELD (" + std::to_string(later.size()) + ")\n\n";
    for (const auto* entry : later) appendEntry(body, *entry, ownAddress, secret);
  }
  const auto writtenAt = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  body += "Release all of the above:\n  " + commandLink(ownAddress, secret, {DigestAction::kReleaseAll, {}, writtenAt}) +
          "\n";
  body += "Delete all of the above:\n  " + commandLink(ownAddress, secret, {DigestAction::kDeleteAll, {}, writtenAt}) +
          "\n";
  return text;
}

}  // namespace tollgate
