#include "addin/tollgate_main.h"

#include <chrono>
#include <string_view>

#include "platform/text.h"
#include "screening/screening.h"

namespace tollgate {

using platform::skipOnError;
using platform::toUpperAscii;
using platform::trimSpaces;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Delivery-failure notices come from these senders; an approved domain does
// not vouch for them.
bool isMailDaemon(const std::string& address) {
  return contains(address, "MAILER-DAEMON") || contains(address, "POSTMASTER");
}

// "bnd:=" for a banned address carries no entry: bannedStatus leaves
// `matched` alone for code 1.
std::string bannedStatusText(int code, const std::string& matched) {
  static constexpr std::string_view kPrefixes[] = {"bnd:",    "bnd:domain",      "bw:address",
                                                   "bw:name", "bw:address:name", "bw:address:name:body"};
  return std::string(kPrefixes[code - 1]) + "=" + matched;
}

// A recipient on the mailing-list table passes the message. The table is
// asked only when it has entries and the message has a To line.
bool addressedToMailingList(TollgateMain& tg, const CMailItem& item) {
  if (!tg.lists().hasMailingLists()) return false;
  if (readOr([&] { return item.toLine(); }).empty()) return false;
  if (readOr([&] { return item.recipientCount(); }) == 1)
    return tg.isMailingList(readOr([&] { return item.recipient(1).entry.address; }));
  return tg.isMailingListMessage(item);
}

// Holds the message in Quarantined until its sender answers the challenge or
// it expires, and remembers the sender among those with held mail. The order
// lets a crash between any two steps leave work that the next start
// finishes: the hold marks are saved while the message is still unread in
// the Inbox (a crash there: the next scan screens it again); it is moved
// still stamped "arrived"; the challenge is queued before the final stamp,
// so a held message stamped "arrived" is one whose quarantine
// recoverHeldMail completes.
int quarantine(TollgateMain& tg, const CMailItem& item, std::string& address, const std::string& senderName) {
  applyHoldMarks(tg, item);
  skipOnError([&] { item.save(); });
  CMailItem held = item;
  skipOnError([&] {
    CMailFolder quarantined(tg.Quarantined);
    held = item.moveTo(quarantined);
  });
  // Recorded even when the move failed: the message is still waiting for
  // this sender's answer.
  tg.lists().hold(address, trimSpaces(senderName));
  finishQuarantine(tg, held, address, false);
  return kScreenQuarantined;
}

}  // namespace

void applyHoldMarks(TollgateMain& tg, const CMailItem& item) {
  const auto& clock = *tg.env().clock;
  skipOnError([&] { item.setNoAging(false); });
  skipOnError([&] {
    item.setExpiryTime(clock.midnight(clock.today()) + std::chrono::days(tg.prop_QuarantineExpiresInDays));
  });
  // A message screened a second time keeps one "Challenge", holding the
  // codeword of now.
  auto codeword = readOr([&] { return item.findUserProperty("Challenge"); });
  if (!codeword) codeword = readOr([&] { return item.addUserProperty("Challenge"); });
  if (codeword) skipOnError([&] { codeword->SetValue(tg.prop_Codeword); });
}

void finishQuarantine(TollgateMain& tg, const CMailItem& held, std::string& address, bool challengeQueued) {
  // A negative AutoChallenge counts as off: such a message is not stamped
  // "challenged" unless a challenge goes out.
  const bool challenging = !tg.prop_LearnMode && tg.prop_AutoChallenge >= 1;
  if (challenging && !challengeQueued) {
    tg.sendChallenge(held, address);
  } else if (challenging) {
    markChallenged(tg, held);
  } else {
    // Marked before the stamp so that the stamp's save stores the flag too.
    skipOnError([&] { held.setUnRead(true); });
    tg.setStatus(&held, "none", true);
  }
}

void deleteWithStatus(TollgateMain& tg, const CMailItem& item, const std::string& status) {
  tg.setStatus(&item, status, true);
  skipOnError([&] { item.deleteItem(); });
}

int TollgateMain::screenMessage(const CMailItem& item, bool screenOnly) {
  if (!prop_TollgateOn || readOr([&] { return item.itemClass(); }) != platform::olMail) return kScreenLeft;
  if (!screenOnly) setStatus(&item, "arrived", true);

  if (!readOr([&] { return item.hasSender(); })) {
    deleteWithStatus(*this, item, "Sender info missing");
    return kScreenDeleted;
  }
  if (readOr([&] { return item.senderType(); }) != "SMTP") {
    setStatus(&item, "not SMTP", true);
    return kScreenLeft;
  }
  const std::string senderName = readOr([&] { return item.senderName(); });
  std::string address = trimSpaces(toUpperAscii(readOr([&] { return item.senderAddress(); })));

  // Approved senders pass before any test that could delete their mail.
  const auto approved = approvedStatus(address);
  if (approved == 1) {
    setStatus(&item, "approved", true);
    return kScreenPassed;
  }
  if (approved == 2 && !isMailDaemon(address)) {
    setStatus(&item, "approved domain", true);
    return kScreenPassed;
  }
  if (approved != 2 && addressedToMailingList(*this, item)) {
    setStatus(&item, "approved mailing list", true);
    return kScreenLeft;
  }

  std::string returnPath = getHeader(item, "Return-path");
  if (returnPath.size() < 4 && contains(address, "MAILER-DAEMON") && contains(address, "POSTMASTER"))
    returnPath = getHeader(item, "Reply-To");
  const std::string subject = readOr([&] { return item.subject(); });
  if (returnPath.size() <= 3 && isMailDaemon(address) && handleDeliveryFailure(item, address, toUpperAscii(subject)))
    return kScreenLeft;

  if (address.size() < 3) {
    deleteWithStatus(*this, item, "bad return address");
    return kScreenDeleted;
  }
  if (prop_delLonger && address.size() > prop_delLongerThen) {
    deleteWithStatus(*this, item, "address too long");
    return kScreenDeleted;
  }
  const std::string toLine = readOr([&] { return item.toLine(); });
  if (prop_DeleteIfToOrFromEmpty && (toLine.empty() || senderName.empty())) {
    deleteWithStatus(*this, item, "to/from blank");
    return kScreenDeleted;
  }
  if (prop_DeleteIfToAndFromEqual && toLine == senderName) {
    deleteWithStatus(*this, item, "to/from equal");
    return kScreenDeleted;
  }

  // Bans come before the codeword: a banned sender cannot buy release.
  std::string matched;
  const auto banned = bannedStatus(address, senderName, subject, readOr([&] { return item.body(); }), matched);
  if (banned >= 1 && banned <= 6) {
    deleteWithStatus(*this, item, bannedStatusText(banned, matched));
    return kScreenDeleted;
  }

  const std::string testSubject = toUpperAscii(trimSpaces(subject));
  if (prop_AutoReply && contains(testSubject, "CODEWORD")) {
    autoReplyHook(item, address);
  } else if (contains(testSubject, prop_Codeword) && lists().nameOf(address)) {
    const bool released = releaseSender(item, address, prop_Codeword);
    deleteWithStatus(*this, item, released ? "challenge OK" : "challenge fail");
    return kScreenDeleted;
  }

  if (screenOnly) return kScreenLeft;
  return quarantine(*this, item, address, senderName);
}

bool TollgateMain::autoReplyHook(const CMailItem&, const std::string&) { return false; }

}  // namespace tollgate
