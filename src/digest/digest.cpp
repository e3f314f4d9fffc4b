#include "digest/digest.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/hmac.h"
#include "platform/text.h"

namespace tollgate {

namespace {

constexpr std::string_view kMarker = "Tollgate digest: ";
constexpr std::size_t kTagLength = 32;
constexpr auto kSoon = std::chrono::hours(48);

// Each command's words in the subject, and the label its tag is made under
// (so that one command's tag is worth nothing for another). Longest words
// first: "release all" is no release of a message named "all ...".
struct Verb {
  std::string_view words;
  DigestAction action;
  std::string_view tagLabel;
};
// A release tag once covered the message alone; its label changed when the
// digest's time joined it, so that no tag of the old kind reads as new.
constexpr Verb kVerbs[] = {{"release all ", DigestAction::kReleaseAll, "digest-release-all:"},
                           {"delete all ", DigestAction::kDeleteAll, "digest-delete-all:"},
                           {"release ", DigestAction::kRelease, "digest-release-at:"}};

const Verb& verbOf(DigestAction action) {
  for (const auto& verb : kVerbs)
    if (verb.action == action) return verb;
  return kVerbs[2];
}

// What a command acts on: the held message and the digest by its time, or
// the digest alone.
std::string objectOf(const DigestCommand& command) {
  const auto writtenAt = std::to_string(command.writtenAt);
  return command.action == DigestAction::kRelease ? command.entryId + " " + writtenAt : writtenAt;
}

std::string tagOf(const std::string& secret, const DigestCommand& command) {
  const auto label = verbOf(command.action).tagLabel;
  return platform::hmacSha256Hex(secret, std::string(label) + objectOf(command)).substr(0, kTagLength);
}


std::optional<std::int64_t> unixSecondsOf(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A command's words without its tag.
std::optional<DigestCommand> parseCommand(std::string_view words) {
  for (const auto& verb : kVerbs) {
    if (!words.starts_with(verb.words)) continue;
    auto object = words.substr(verb.words.size());
    // The digest's time is the last word; an entry id may itself hold spaces.
    std::string_view entryId;
    if (verb.action == DigestAction::kRelease) {
      const auto lastSpace = object.rfind(' ');
      if (lastSpace == std::string_view::npos || lastSpace == 0) return std::nullopt;
      entryId = object.substr(0, lastSpace);
      object.remove_prefix(lastSpace + 1);
    }
    auto writtenAt = unixSecondsOf(object);
    if (!writtenAt) return std::nullopt;
    return DigestCommand{verb.action, std::string(entryId), *writtenAt};
  }
  return std::nullopt;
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

// A sender's name and subject are escaped as `list` shows them: a line
// break cannot start a line of the digest that looks like ours, and no
// control or direction override reaches the reader's screen.
void appendEntry(std::string& body, const HeldEntry& entry, std::int64_t writtenAt, const std::string& ownAddress,
                 const std::string& secret) {
  body += "  From:    " + platform::printable(entry.sender) + "\n";
  body += "  Subject: " + platform::printable(entry.subject) + "\n";
  body += "  Date:    " + localTime(entry.received) + "\n";
  body += "  Expires: " + (entry.expires ? localTime(*entry.expires) : std::string("never")) + "\n";
  body += "  Release: " + commandLink(ownAddress, secret, {DigestAction::kRelease, entry.entryId, writtenAt}) +
          "\n\n";
}

}  // namespace

std::string commandSubject(const std::string& secret, const DigestCommand& command) {
  return std::string(kMarker) + std::string(verbOf(command.action).words) + objectOf(command) + " " +
         tagOf(secret, command);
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

// Counted in seconds: a time read from a subject may lie far beyond what the
// clock's nanoseconds can hold.
bool commandExpired(const DigestCommand& command, platform::TimePoint now, std::chrono::hours validFor) {
  const std::int64_t age = platform::unixSeconds(now) - command.writtenAt;
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::seconds>(validFor).count();
  return age > limit || age < -limit;
}

DigestText composeDigest(const std::vector<HeldEntry>& held, platform::TimePoint now, const std::string& ownAddress,
                         const std::string& secret) {
  const auto writtenAt = platform::unixSeconds(now);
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
    for (const auto* entry : soon) appendEntry(body, *entry, writtenAt, ownAddress, secret);
  }
  if (!later.empty()) {
    body += "HELD (" + std::to_string(later.size()) + ")\n\n";
    for (const auto* entry : later) appendEntry(body, *entry, writtenAt, ownAddress, secret);
  }
  body += "Release all of the above:\n  " + commandLink(ownAddress, secret, {DigestAction::kReleaseAll, {}, writtenAt}) +
          "\n";
  body += "Delete all of the above:\n  " + commandLink(ownAddress, secret, {DigestAction::kDeleteAll, {}, writtenAt}) +
          "\n";
  return text;
}

}  // namespace tollgate
