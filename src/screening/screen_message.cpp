#include "screening/screening_layer.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "challenge/challenge_guard.h"
#include "challenge/challenge_mail.h"
#include "challenge/sent_mail.h"
#include "core/header_fields.h"
#include "message/address_utils.h"
#include "message/authentication.h"
#include "message/decision_reasons.h"
#include "message/screened_line.h"
#include "platform/text.h"
#include "screening/screening.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;
using platform::toUpperAscii;
using platform::trimSpaces;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The stamp of a banned message. "bnd:=" for a banned address carries no
// entry: bannedStatus leaves `matched` alone for it.
std::string bannedStatusText(BannedStatus status, const std::string& matched) {
  const auto prefix = [status]() -> std::string_view {
    switch (status) {
      case kBannedAddress: return "bnd:";
      case kBannedDomain: return "bnd:domain";
      case kBannedWordInAddress: return "bw:address";
      case kBannedWordInName: return "bw:name";
      case kBannedWordInAddressOrName: return "bw:address:name";
      case kBannedWordAnywhere: return "bw:address:name:body";
      case kNotBanned: break;
    }
    return {};
  }();
  return std::string(prefix) + "=" + matched;
}

// A recipient on the mailing-list table passes the message. The table is
// asked only when it has entries and the message has a To line.
bool addressedToMailingList(ScreeningLayer& tg, const CMailItem& item) {
  if (!tg.lists().hasMailingLists()) return false;
  if (readOr([&] { return item.toLine(); }).empty()) return false;
  if (readOr([&] { return item.recipientCount(); }) == 1)
    return tg.lists().isMailingList(readOr([&] { return item.recipient(1).entry.address; }));
  return tg.lists().isMailingListMessage(item);
}

// A message's header fields, read when first asked for: most mail passes or
// is deleted without a look at them, and held mail asks several questions
// of the same read.
class LazyHeaders {
 public:
  explicit LazyHeaders(const CMailItem& item) : item_(item) {}
  const HeaderFields& get() {
    if (!fields_) fields_.emplace(readOr([&] { return item_.transportHeaders(); }));
    return *fields_;
  }

 private:
  const CMailItem& item_;
  std::optional<HeaderFields> fields_;
};

// With a trusted server named, an approved address passes only when that
// server vouches for the sender, or the mail came through an approved list:
// spam forging a friend's address (or the user's own) is otherwise held like
// a stranger's mail, without a challenge.
bool vouchedFor(ScreeningLayer& tg, const CMailItem& item, LazyHeaders& headers, const std::string& address) {
  if (tg.prop_TrustedAuthServId.empty()) return true;
  return authenticationVerdict(headers.get(), tg.prop_TrustedAuthServId, domainOf(address)).authenticated ||
         addressedToMailingList(tg, item);
}

// A stranger answering mail the person sent: a support desk writing from
// agent@ when the person wrote to help@. The reply must name a remembered
// message and come from the domain of one of its recipients. Mail no person
// sent (an autoresponder answers the same way), forged or spam-marked mail
// never passes so: their guards come first.
bool answersSentMail(ScreeningLayer& tg, const HeldMessageFacts& facts, const std::string& address) {
  if (!tg.prop_PassRepliesToSent || facts.referencedIds.empty()) return false;
  if (facts.unauthenticatedApproved || facts.spam || !facts.forgedReason.empty() || automatedReason(facts, tg))
    return false;
  // Never for mail in the person's own name: a forger would pass as them.
  if (tg.isOwnAddress(address)) return false;
  return tg.sentMail().repliedBy(facts.referencedIds, domainOf(address));
}

// Held mail that gets no challenge: unread, stamped as the guards' decision
// says, and counted. Not saved.
void stampUnchallenged(ScreeningLayer& tg, const CMailItem& item, const ChallengeDecision& decision) {
  skipOnError([&] { item.setUnRead(true); });
  tg.setStatus(&item, decision.stamp, false,
               notChallengedReason(*tg.env().clock, tg.prop_QuarantineExpiresInDays, decision.reason));
  tg.countToday(std::string(kCountNotChallengedPrefix) + decision.reason);
}

// Holds the message in Quarantined until its sender answers the challenge or
// it expires, and remembers the sender among those with held mail. The order
// lets a crash between any two steps leave work that the next start
// finishes: the hold marks are saved while the message is still unread in
// the Inbox (a crash there: the next scan screens it again). Mail that gets
// no challenge takes its final stamp in that same save, as nothing is left
// to do once it is moved. Mail to be challenged is moved still stamped
// "arrived"; the challenge is queued before the final stamp, so a held
// message stamped "arrived" is one whose quarantine recoverHeldMail
// completes. The challenge guards decide first: the spam gate may delete
// instead of holding. `address` is the sender's address
// upper-cased, the key of every comparison; `written` is the same address
// as the sender wrote it, where the challenge goes: a local part may be
// case-sensitive, and a server that treats it so would bounce a challenge
// to the upper-cased one.
ScreenResult quarantine(ScreeningLayer& tg, const CMailItem& item, const std::string& address, std::string written,
               const std::string& senderName, const ChallengeDecision& decision) {
  if (decision.action == HoldAction::Delete) {
    deleteWithStatus(tg, item, decision.stamp);
    tg.countToday(std::string(kCountNotChallengedPrefix) + decision.reason);
    return kScreenDeleted;
  }
  applyHoldMarks(tg, item);
  const bool challenged = decision.action == HoldAction::Challenge;
  if (!challenged) stampUnchallenged(tg, item, decision);
  skipOnError([&] { item.save(); });
  CMailItem held = item;
  skipOnError([&] {
    CMailFolder quarantined(tg.Quarantined);
    held = item.moveTo(quarantined);
  });
  // Recorded even when the move failed: the message is still waiting for
  // this sender's answer.
  tg.lists().hold(address, trimSpaces(senderName));
  tg.countToday(kCountHeld);
  if (challenged) tg.sendChallenge(held, written);
  return kScreenQuarantined;
}

// What screening does to mail: the program's own effects.
class ActingEffects final : public ScreeningEffects {
 public:
  explicit ActingEffects(ScreeningLayer& tg) : tg_(tg) {}

  void arrived(const CMailItem& item) override {
    // Saved with the screening's first write (every way on saves): until
    // then the message is unread in the Inbox, and a crash leaves it to be
    // screened again, stamped or not.
    tg_.setStatus(&item, "arrived", false);
  }
  void stamp(const CMailItem& item, const std::string& status, const std::string& reason) override {
    tg_.setStatus(&item, status, true, reason);
  }
  void remove(const CMailItem& item, const std::string& status, const std::string& reason) override {
    deleteWithStatus(tg_, item, status, reason);
  }
  bool notice(const CMailItem& item, const std::string& address, const std::string& subjectUpper) override {
    return tg_.handleDeliveryFailure(item, address, subjectUpper);
  }
  bool digestCommand(const CMailItem& item) override { return tg_.handleDigestCommand(item); }
  ScreenResult report(const CMailItem& item) override { return tg_.handleDeliveryReport(item); }
  void answer(const CMailItem& reply, const std::string& address, const std::string& written) override {
    const bool released = tg_.releaseSender(reply, address, tg_.prop_Codeword);
    // Answered: the sender's next held mail is challenged again.
    tg_.screeningLog().endInterval(address, tg_.env().clock->now());
    deleteWithStatus(tg_, reply, released ? "challenge OK" : "challenge fail",
                     "codeword reply from " + written +
                         (released ? ": their held mail released" : ": their held mail could not be released"));
  }
  ScreenResult hold(const CMailItem& item, const std::string& address, const std::string& written,
           const std::string& senderName, const ChallengeDecision& decision) override {
    return quarantine(tg_, item, address, written, senderName, decision);
  }
  void passReply(const CMailItem& item, const std::string& written, const std::string& senderName,
                 const std::string& reason) override {
    tg_.lists().approveSenderEx(written, senderName, ContactLists::kByAnswer);
    tg_.setStatus(&item, kReplyToSentStamp, true, reason);
  }

 private:
  ScreeningLayer& tg_;
};

}  // namespace

void applyHoldMarks(ScreeningLayer& tg, const CMailItem& item) {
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

void finishQuarantine(ScreeningLayer& tg, const CMailItem& held, std::string& address, bool challengeQueued,
                      const ChallengeDecision& decision) {
  tg.countToday(kCountHeld);
  if (challengeQueued) {
    markChallenged(tg, held);
  } else if (decision.action == HoldAction::Challenge) {
    tg.sendChallenge(held, address);
  } else {
    stampUnchallenged(tg, held, decision);
    skipOnError([&] { held.save(); });
  }
}

void deleteWithStatus(ScreeningLayer& tg, const CMailItem& item, const std::string& status,
                      const std::string& reason) {
  tg.setStatus(&item, status, true, reason);
  skipOnError([&] { item.deleteItem(); });
}

ScreenResult ScreeningLayer::screenMessage(const CMailItem& item, bool screenOnly) {
  ActingEffects effects(*this);
  return screenMessage(item, screenOnly, effects);
}

ScreenResult ScreeningLayer::screenMessage(const CMailItem& item, bool screenOnly, ScreeningEffects& effects) {
  if (!prop_TollgateOn) return kScreenLeft;
  ScreenedLine line(item);
  LazyHeaders headers(item);
  const int itemClass = readOr([&] { return item.itemClass(); });
  if (itemClass == platform::olReport && !screenOnly) return effects.report(item);
  if (itemClass != platform::olMail) return kScreenLeft;
  if (!screenOnly && effects.digestCommand(item)) return kScreenDeleted;
  if (!screenOnly) effects.arrived(item);

  if (!readOr([&] { return item.hasSender(); })) {
    effects.remove(item, "Sender info missing", {});
    return kScreenDeleted;
  }
  if (readOr([&] { return item.senderType(); }) != "SMTP") {
    effects.stamp(item, "not SMTP", {});
    return kScreenLeft;
  }
  const std::string senderName = readOr([&] { return item.senderName(); });
  const std::string written = trimSpaces(readOr([&] { return item.senderAddress(); }));
  line.setSender(written);
  std::string address = toUpperAscii(written);

  // Approved senders pass before any test that could delete their mail.
  const auto approved = lists().approvedStatus(address);
  const bool approvedSender = approved == kApprovedAddress || (approved == kApprovedDomain && !isMailDaemon(address));
  const bool unauthenticatedApproved = approvedSender && !vouchedFor(*this, item, headers, address);
  if (approvedSender && !unauthenticatedApproved) {
    if (approved == kApprovedAddress)
      effects.stamp(item, "approved", approvedReason(written, lists().approvalOf(address)));
    else
      effects.stamp(item, "approved domain", "approved domain " + domainOf(written));
    return kScreenPassed;
  }
  if (approved != kApprovedDomain && !unauthenticatedApproved && addressedToMailingList(*this, item)) {
    effects.stamp(item, "approved mailing list", {});
    return kScreenLeft;
  }

  const std::string subject = readOr([&] { return item.subject(); });
  if (comesAsNotice(*this, item, address) && effects.notice(item, address, toUpperAscii(subject)))
    return kScreenLeft;

  if (address.size() < 3) {
    effects.remove(item, "bad return address", {});
    return kScreenDeleted;
  }
  if (prop_delLonger && address.size() > prop_delLongerThen) {
    effects.remove(item, "address too long", {});
    return kScreenDeleted;
  }
  const std::string toLine = readOr([&] { return item.toLine(); });
  if (prop_DeleteIfToOrFromEmpty && (toLine.empty() || senderName.empty())) {
    effects.remove(item, "to/from blank", {});
    return kScreenDeleted;
  }
  if (prop_DeleteIfToAndFromEqual && toLine == senderName) {
    effects.remove(item, "to/from equal", {});
    return kScreenDeleted;
  }

  // Bans come before the codeword: a banned sender cannot buy release.
  std::string matched;
  const std::string body = readOr([&] { return item.body(); });
  const auto banned = lists().bannedStatus(address, senderName, subject, body, matched);
  if (banned != kNotBanned) {
    effects.remove(item, bannedStatusText(banned, matched),
                   bannedReason(banned, matched, {written, senderName, subject, body}));
    return kScreenDeleted;
  }

  // A pending sender answers with the codeword where people put it: in the
  // subject, or in what they typed above or below the quoted challenge (in
  // any letter case). A reply to the challenge (its subject still holds
  // CODEWORD) without the codeword gets a hint, and waits with the sender's
  // other mail.
  const std::string testSubject = toUpperAscii(trimSpaces(subject));
  bool answersChallenge = false;
  if (lists().nameOf(address)) {
    if (contains(testSubject, toUpperAscii(prop_Codeword)) || replyCarriesCodeword(*this, body)) {
      effects.answer(item, address, written);
      return kScreenDeleted;
    }
    answersChallenge = contains(testSubject, "CODEWORD");
    if (answersChallenge && prop_AutoReply && !screenOnly) autoReplyHook(item, address);
  }

  if (screenOnly) return kScreenLeft;
  auto facts = heldMessageFacts(headers.get(), address);
  facts.unauthenticatedApproved = unauthenticatedApproved;
  facts.answersChallenge = answersChallenge;
  if (answersSentMail(*this, facts, address)) {
    effects.passReply(item, written, senderName,
                      "passed: " + written + " answered mail you sent to " + domainOf(written));
    return kScreenPassed;
  }
  return effects.hold(item, address, written, senderName, decideChallenge(facts, *this));
}

}  // namespace tollgate
