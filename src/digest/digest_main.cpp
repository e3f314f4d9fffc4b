// The main object's pending digest: delivering it when due, and the command
// mails its links send back.
#include <algorithm>
#include <chrono>
#include <set>

#include "commands/commands.h"
#include "digest/digest.h"
#include "digest/digest_layer.h"
#include "message/authentication.h"
#include "platform/event_loop.h"
#include "platform/log.h"
#include "platform/text.h"
#include "screening/screening.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;

namespace {

constexpr int kDigestCheckMs = 10 * 60 * 1000;

// Builds one HeldEntry per Quarantined item. An empty list comes back when the folder's items
// cannot be read.
std::vector<HeldEntry> heldEntries(DigestLayer& main) {
  std::vector<HeldEntry> held;
  auto items = readOr([&] { return CMailFolder(main.Quarantined).items(); });
  if (!items) return held;
  for (const auto& handle : platform::itemsOf(*items)) {
    CMailItem item(handle);
    HeldEntry entry;
    entry.entryId = readOr([&] { return item.entryId(); });
    // An item whose EntryID comes back empty is skipped, since no release link could name it.
    if (entry.entryId.empty()) continue;
    const auto name = readOr([&] { return item.senderName(); });
    const auto address = readOr([&] { return item.senderAddress(); });
    entry.sender = name.empty() || name == address ? address : name + " <" + address + ">";
    entry.subject = readOr([&] { return item.subject(); });
    entry.received = readOr([&] { return item.mail().ReceivedTime(); });
    entry.expires = readOr([&] { return item.expiryTime(); });
    held.push_back(std::move(entry));
  }
  // Soonest to expire first: what needs a look most is read first.
  std::stable_sort(held.begin(), held.end(), [](const HeldEntry& a, const HeldEntry& b) {
    // An entry without expiry sorts as TimePoint::max, after every dated one; stable_sort keeps
    // folder order among ties.
    return a.expires.value_or(platform::TimePoint::max()) < b.expires.value_or(platform::TimePoint::max());
  });
  return held;
}

// With no last digest every entry counts as new. An empty held list gives false, so no digest goes
// out for an empty quarantine or one already listed in full.
bool listsSomethingNew(const std::vector<HeldEntry>& held, const std::optional<DigestRecord>& last) {
  const std::set<std::string> listed = last ? std::set<std::string>(last->entryIds.begin(), last->entryIds.end())
                                            : std::set<std::string>{};
  return std::any_of(held.begin(), held.end(), [&](const HeldEntry& entry) { return !listed.count(entry.entryId); });
}

// The held messages of Quarantined whose EntryID is one of `ids`.
std::vector<CMailItem> heldWithIds(DigestLayer& main, const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<CMailItem> found;
  auto items = readOr([&] { return CMailFolder(main.Quarantined).items(); });
  if (!items) return found;
  for (const auto& handle : platform::itemsOf(*items)) {
    CMailItem item(handle);
    // An id whose message has left Quarantined since the digest simply matches nothing.
    if (wanted.count(readOr([&] { return item.entryId(); }))) found.push_back(item);
  }
  return found;
}

// Approves each sender once and brings all their held mail back.
void releaseHeld(DigestLayer& main, const std::vector<CMailItem>& held) {
  std::set<std::string> released;
  for (const auto& item : held) {
    const std::string key = readOr([&] { return senderKey(item); });
    // A repeated or empty sender key is skipped, and a failed approval skips that item's release.
    if (key.empty() || !released.insert(key).second) continue;
    const std::string name = readOr([&] { return item.senderName(); });
    if (!main.lists().approveSenderEx(key, name, ContactLists::kOnSend)) continue;
    releaseApproved(main, item);
  }
}

void deleteHeld(DigestLayer& main, const std::vector<CMailItem>& held) {
  for (const auto& item : held) deleteWithStatus(main, item, "deleted from digest");
  // Run once, after all the deletions.
  skipOnError([&] { main.lists().refill(main.Quarantined); });
}

// A tag travels in a subject, where others may read it: only the person
// may use it. With a trusted receiving server named, that server must also
// vouch that the mail is the person's own, not a forged From.
bool fromOwnAddress(DigestLayer& main, const CMailItem& item) {
  const std::string sender = readOr([&] { return senderKey(item); });
  if (sender.empty() || !main.isOwnAddress(sender)) return false;
  if (main.prop_TrustedAuthServId.empty()) return true;
  const HeaderFields headers(readOr([&] { return item.transportHeaders(); }));
  return authenticationVerdict(headers, main.prop_TrustedAuthServId, sender.substr(sender.rfind('@') + 1)).authenticated;
}

}  // namespace

void DigestLayer::deliverDigestIfDue() {
  // Without DigestHours above 0 or any of these handles, nothing happens and nothing is logged.
  if (prop_DigestHours <= 0 || !Quarantined || !Inbox || !oApp) return;
  const auto now = env().clock->now();
  auto last = screeningLog().latestDigest();
  // With DigestHours 24 and a last digest at 1000000 seconds, nothing goes out before 1086400.
  if (last && now < platform::TimePoint(std::chrono::seconds(last->writtenAt)) + std::chrono::hours(prop_DigestHours))
    return;
  const auto held = heldEntries(*this);
  if (!listsSomethingNew(held, last)) return;
  const std::string own = extractAddress(prop_SenderAddress);
  if (own.empty()) {
    platform::log::warning("the pending digest was not delivered: SenderAddress is not set");
    return;
  }
  // The record and every link carry the same writtenAt, unixSeconds(now), so a link's writtenAt
  // finds this record's entries.
  const auto text = composeDigest(held, now, own, tokenSecret());
  DigestRecord record{platform::unixSeconds(now), {}};
  for (const auto& entry : held) record.entryIds.push_back(entry.entryId);
  // Recorded first: a digest whose links act on nothing must not go out.
  if (!screeningLog().recordDigest(record)) {
    platform::log::warning("the pending digest was not delivered: it could not be recorded in the database");
    return;
  }
  // False when any step threw; the item gets kDigestStatus before it is saved and moved.
  const bool delivered = skipOnError([&] {
    auto digest = oApp->CreateItem(platform::olMailItem);
    digest->SetTo(prop_SenderAddress);
    digest->SetSubject(text.subject);
    digest->SetBody(text.body);
    CMailItem item(digest);
    setStatus(&item, kDigestStatus, false);
    digest->SetUnRead(true);
    digest->Save();
    CMailFolder inbox(Inbox);
    item.moveTo(inbox);
  });
  if (!delivered) {
    // Undone so that no record stands for links nobody received, and the next check sees these
    // entries as new again.
    screeningLog().forgetDigest(record.writtenAt);
    return;
  }
  platform::log::info("pending digest delivered: " + std::to_string(held.size()) + " held");
}

void DigestLayer::startDigestTimer() {
  digestTimer_ = std::make_shared<int>(0);
  // Each run goes through skipOnError, so an error in one check stays in that check.
  platform::repeatEvery(*env().loop, kDigestCheckMs, digestTimer_, [this] { skipOnError([&] { deliverDigestIfDue(); }); });
}

bool DigestLayer::handleDigestCommand(const CMailItem& item) {
  const auto read = readCommand(readOr([&] { return item.subject(); }), prop_TokenSecret);
  // No marker: ordinary mail for the rest of screening.
  if (read.check == CommandCheck::kNone) return false;
  if (read.check == CommandCheck::kForged) {
    platform::log::warning("a digest command with a wrong tag is screened as other mail");
    return false;
  }
  if (!fromOwnAddress(*this, item)) {
    platform::log::warning("a digest command from " + readOr([&] { return senderKey(item); }) +
                           ", not from SenderAddress" +
                           (prop_TrustedAuthServId.empty() ? "" : " authenticated by " + prop_TrustedAuthServId) +
                           ", is screened as other mail");
    return false;
  }
  const auto& command = read.command;
  // With a 14-day period, a digest written 15 days ago, or one claiming to be 15 days ahead, is
  // refused.
  if (commandExpired(command, env().clock->now(), std::chrono::days(prop_QuarantineExpiresInDays))) {
    platform::log::warning("a digest command of a digest older than the quarantine period (" +
                           std::to_string(prop_QuarantineExpiresInDays) + " days) is screened as other mail");
    return false;
  }
  switch (command.action) {
    case DigestAction::kRelease: releaseHeld(*this, heldWithIds(*this, {command.entryId})); break;
    // Both "all" commands act on the ids recorded for that digest's time, not on what Quarantined
    // holds now.
    case DigestAction::kReleaseAll:
      releaseHeld(*this, heldWithIds(*this, screeningLog().digestEntries(command.writtenAt)));
      break;
    case DigestAction::kDeleteAll:
      deleteHeld(*this, heldWithIds(*this, screeningLog().digestEntries(command.writtenAt)));
      break;
  }
  // The command mail is deleted only once a valid, own-address, unexpired command has been acted
  // on.
  deleteWithStatus(*this, item, "digest command");
  return true;
}

}  // namespace tollgate
