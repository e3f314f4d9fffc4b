// Finishing at start-up what an earlier run left half done in Quarantined.
// Quarantine, release and the approve command run their steps in an order
// that makes every state between two steps recognisable from the message
// alone (its folder, its stamp, its "Challenge" property and its read flag);
// this walk takes each such state to the end its steps were heading for.
#include <optional>
#include <string>

#include "challenge/challenge_guard.h"
#include "message/stamp_words.h"
#include "platform/text.h"
#include "screening/screening.h"
#include "screening/screening_layer.h"

namespace tollgate {

using platform::skipOnError;

namespace {

std::optional<std::string> propertyValue(const CMailItem& item, const std::string& name) {
  return readOr([&]() -> std::optional<std::string> {
    auto property = item.findUserProperty(name);
    if (!property) return std::nullopt;
    return property->Value();
  });
}

// Whether a challenge to `address` already waits in the Outbox: a crash
// after the challenge was queued and before the held message was stamped
// must not bring a second one.
bool challengeWaitsFor(ScreeningLayer& tg, const std::string& address) {
  auto items = readOr([&] { return CMailFolder(tg.Outbox).items(); });
  const int count = items ? readOr([&] { return items->Count(); }) : 0;
  for (int position = 1; position <= count; ++position) {
    auto mail = readOr([&] { return platform::asMail(items->At(position)); });
    if (!mail || !readOr([&] { return mail->InternetHeader("TG_CHALLENGE"); })) continue;
    for (const auto& recipient : readOr([&] { return mail->Recipients(); }))
      if (platform::equalsIgnoreCase(platform::trimSpaces(recipient.entry.address), address)) return true;
  }
  return false;
}

// Where a message still in Quarantined was going when the run that stamped
// it ended; nothing when it belongs there, or is none of ours.
enum class Leftover { Held, HalfQuarantined, LostMarks, ToInbox, ToPrescreened, Junked, NotOurs };

Leftover leftoverOf(const CMailItem& item) {
  const auto stamp = propertyValue(item, "TG Action");
  const auto status = stamp.value_or("");
  const bool hasCodeword = propertyValue(item, "Challenge").has_value();
  // Every step that puts mail here stamps it first; mail without any of our
  // marks was put here by the person, and is theirs to keep as it is.
  if (!stamp && !hasCodeword && !propertyValue(item, kStatusUserApproved)) return Leftover::NotOurs;
  // The approve command marks each message it releases with a property
  // named after its status, then moves it.
  if (status == kStatusUserApproved || propertyValue(item, kStatusUserApproved)) return Leftover::ToInbox;
  if (status == "auto-approved" || status == "approved domain") return Leftover::ToInbox;
  // A codeword reply without automatic approval takes the codeword away;
  // a re-screening that found the sender approved leaves it.
  if (status == "approved") return hasCodeword ? Leftover::ToInbox : Leftover::ToPrescreened;
  if (status == "junk" || status == kStatusUserBanned || status == kStatusUserBannedDomain) return Leftover::Junked;
  if (status == "arrived") return Leftover::HalfQuarantined;
  if (!hasCodeword || !readOr([&] { return item.expiryTime(); })) return Leftover::LostMarks;
  return Leftover::Held;
}

void moveOn(const CMailItem& item, const std::shared_ptr<platform::MailFolder>& target, bool markUnread) {
  if (markUnread) {
    skipOnError([&] { item.setUnRead(true); });
    skipOnError([&] { item.save(); });
  }
  skipOnError([&] {
    CMailFolder folder(target);
    item.moveTo(folder);
  });
}

void finish(ScreeningLayer& tg, const CMailItem& item) {
  switch (leftoverOf(item)) {
    case Leftover::Held:
    case Leftover::NotOurs:
      return;
    case Leftover::ToInbox:
      // Released mail is unread; mail that passed a re-screening keeps its flag.
      moveOn(item, tg.Inbox, propertyValue(item, "TG Action") != "approved");
      return;
    case Leftover::ToPrescreened:
      moveOn(item, tg.Prescreened, true);
      return;
    case Leftover::Junked:
      skipOnError([&] { item.deleteItem(); });
      return;
    case Leftover::HalfQuarantined: {
      applyHoldMarks(tg, item);
      // The challenge goes to the address as its sender wrote it.
      std::string address = platform::trimSpaces(readOr([&] { return item.senderAddress(); }));
      // Read means the final stamp's save got as far as the flag: the
      // challenge was queued before it.
      const bool queued = !readOr([&] { return item.mail().UnRead(); }, true) || challengeWaitsFor(tg, address);
      // What screened it is gone; the guards decide again on what the
      // message shows (an approved sender's authentication is not asked).
      finishQuarantine(tg, item, address, queued, decideChallenge(tg.heldMessageFacts(item, address), tg));
      return;
    }
    case Leftover::LostMarks: {
      // Held again, without a second challenge: whether one went out cannot
      // be told any more. An expiry that survived stays.
      const bool unread = readOr([&] { return item.mail().UnRead(); }, true);
      const bool stamped = propertyValue(item, "TG Action").has_value();
      const auto expiry = readOr([&] { return item.expiryTime(); });
      applyHoldMarks(tg, item);
      if (expiry) skipOnError([&] { item.setExpiryTime(*expiry); });
      if (!stamped) tg.setStatus(&item, unread ? "none" : "challenged", false);
      skipOnError([&] { item.save(); });
      return;
    }
  }
}

}  // namespace

void ScreeningLayer::recoverHeldMail() {
  auto items = readOr([&] { return CMailFolder(Quarantined).items(); });
  const int count = items ? readOr([&] { return items->Count(); }) : 0;
  for (int position = count; position >= 1; --position) {
    auto handle = readOr([&] { return items->At(position); });
    if (!handle) continue;
    const CMailItem item(handle);
    if (readOr([&] { return item.itemClass(); }) != platform::olMail) continue;
    finish(*this, item);
  }
}

}  // namespace tollgate
