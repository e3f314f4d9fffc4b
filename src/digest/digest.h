// The pending digest: a plain-text summary of held mail delivered to the
// Inbox, with a link per message (and for all of them) that the person
// follows to release or delete without opening the quarantine.
//
// A link is a mailto: to the person's own address whose subject is a
// command with a tag: the first 32 hex digits of HMAC-SHA-256 under the
// token secret. Only the holder of the secret can make a tag, so a stranger
// who writes "Tollgate digest: release ..." releases nothing. Every command
// names the digest it came from by its time, and the tag covers it: a tag
// seen in a subject (a server's log, a forwarded digest) is worth nothing
// once the quarantine period has passed (commandExpired). "Release all" and
// "delete all" act on exactly the messages that digest listed: mail held
// after it is never released or deleted by a link its owner did not see it
// in. The host takes a command only from the person's own address.
//
//   auto subject = commandSubject(secret, {DigestAction::kRelease, "1700000000.M1P2.host", 1765000000});
//   // "Tollgate digest: release 1700000000.M1P2.host 1765000000 5f0c..."
//   auto command = readCommand("Re: " + subject, secret);   // kValid, the same command
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message/stamp_words.h"
#include "platform/clock.h"

namespace tollgate {


enum class DigestAction { kRelease, kReleaseAll, kDeleteAll };

struct DigestCommand {
  DigestAction action = DigestAction::kRelease;
  std::string entryId;         // kRelease: the held message
  std::int64_t writtenAt = 0;  // the time of the digest that carried the link (unix seconds)
  bool operator==(const DigestCommand&) const = default;
};

// The subject of a command mail.
std::string commandSubject(const std::string& secret, const DigestCommand& command);

enum class CommandCheck { kNone, kValid, kForged };
struct ReadCommand {
  CommandCheck check = CommandCheck::kNone;
  DigestCommand command;  // kValid only
};
// Reads a subject that may carry a command (after "Re:" and the like). A
// command whose tag does not match, or any command with no secret, is
// kForged; a subject without the marker is kNone. A release link of a
// digest written before links carried their digest's time reads as kForged.
ReadCommand readCommand(const std::string& subject, const std::string& secret);

// Whether the command's digest was written longer than `validFor` before
// `now` (or claims a time as far after it): no link lives longer than the
// mail it could list.
bool commandExpired(const DigestCommand& command, platform::TimePoint now, std::chrono::hours validFor);

// One held message as the digest lists it.
struct HeldEntry {
  std::string entryId;
  std::string sender;  // "Name <address>" or the address
  std::string subject;
  platform::TimePoint received{};
  std::optional<platform::TimePoint> expires;
};

struct DigestText {
  std::string subject;
  std::string body;  // lines end in "\n"
};

// The digest of `held` at `now`: what expires within two days first, then
// the rest, each message with its release link; then the links for all.
// Links go to `ownAddress` (bare address).
DigestText composeDigest(const std::vector<HeldEntry>& held, platform::TimePoint now, const std::string& ownAddress,
                         const std::string& secret);

}  // namespace tollgate
