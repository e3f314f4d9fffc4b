// Codeword replies: releasing or junking the held mail of the sender who
// answered, and telling an approved sender so. Every platform step that
// fails is skipped and the next one runs.
#include <chrono>

#include "challenge/challenge_guard.h"
#include "challenge/challenge_layer.h"
#include "challenge/reply_headers.h"
#include "challenge/texts.h"
#include "core/read_or.h"
#include "message/address_utils.h"
#include "platform/error.h"
#include "platform/text.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;

namespace {

// Released mail is kept out of automatic archiving for ten years.
inline constexpr std::chrono::days kReleasedMailKeep{3660};

// Removes the message's "Challenge" property, wherever it stands among its
// user properties; the user's own properties stay.
void removeChallengeProperty(const CMailItem& item) {
  auto& mail = item.mail();
  for (int position = 1; position <= mail.UserPropertyCount(); ++position)
    if (platform::equalsIgnoreCase(mail.UserPropertyAt(position)->Name(), "Challenge")) {
      mail.RemoveUserProperty(position);
      return;
    }
}

}  // namespace

// Each released message gets its release marks and stamp in one save while
// still in Quarantined, and moves after: a crash between the two leaves a
// message whose stamp tells recoverHeldMail where it goes. (Removing the
// codeword first, as the steps once ran, could leave it held without a
// codeword and with a ten-year expiry: never released, never purged.) The
// notice is queued once the mail is out of the quarantine.
bool ChallengeLayer::releaseSender(const CMailItem& reply, const std::string& heldSender, const std::string& codeword) {
  const auto address = readOr([&] { return reply.senderAddress(); });
  auto held = readOr([&] { return CMailFolder(Quarantined).restrict(senderAddressFilter(heldSender)); });
  if (!held) return false;

  bool approvedOnce = false;
  bool released = false;
  // Held mail this call could not release or junk keeps its sender waited
  // for: the next reply with the codeword must still find it.
  bool leftBehind = false;
  std::optional<CMailItem> notifyAbout;
  // An autoresponder that echoed the codeword gets no notice back.
  const bool replyIsAutomated = automatedReason(heldMessageFacts(reply, address), *this).has_value();
  const int count = readOr([&] { return held->Count(); });
  for (int position = 1; position <= count; ++position) {
    auto handle = readOr([&] { return held->At(position); });
    if (!handle) {
      leftBehind = true;
      continue;
    }
    CMailItem message(handle);
    // A message whose codeword cannot be read is left where it is rather
    // than thrown away.
    std::optional<std::string> heldCodeword;
    skipOnError([&] {
      if (auto challenge = message.findUserProperty("Challenge")) heldCodeword = challenge->Value();
    });
    if (!heldCodeword) {
      leftBehind = true;
      continue;
    }

    if (*heldCodeword == codeword) {
      // One approval (and one notice) per reply: a second call would only
      // find the sender approved and say so in a message box.
      const bool approving = prop_AutoApprovePrescreened != 0;
      if (approving && !approvedOnce) {
        lists().approveSenderEx(address, "aa - " + readOr([&] { return message.senderName(); }),
                                ContactLists::kByReply);
        approvedOnce = true;
      }
      skipOnError([&] { removeChallengeProperty(message); });
      skipOnError([&] { message.setUnRead(true); });
      skipOnError([&] { message.setExpiryTime(env().clock->now() + kReleasedMailKeep); });
      skipOnError([&] { message.setNoAging(true); });
      setStatus(&message, approving ? "auto-approved" : "approved", true,
                approving ? "released: codeword reply from " + address + "; sender approved"
                          : "released: codeword reply from " + address + "; waits in Prescreened, sender not approved");
      CMailItem moved = message;
      leftBehind |= !skipOnError([&] {
        CMailFolder target(approving ? Inbox : Prescreened);
        moved = message.moveTo(target);
      });
      if (approving && prop_NotifySenderWhenApproved && !notifyAbout && !replyIsAutomated) notifyAbout = moved;
      released = true;
      countToday(kCountReleased);
    } else {
      released = false;
      setStatus(&message, "junk", true,
                "deleted: held with an older codeword when " + address + " answered the challenge");
      leftBehind |= !skipOnError([&] { message.deleteItem(); });
    }
  }
  if (count > 0 && !leftBehind) lists().forget(address);
  if (notifyAbout) notifySenderApproved(address, *notifyAbout);
  return released;
}

void ChallengeLayer::notifySenderApproved(const std::string& address, const CMailItem& item) {
  // Mail that no person sent is not answered, not even with a notice.
  if (automatedReason(heldMessageFacts(item, address), *this)) return;
  std::shared_ptr<platform::MailItem> composed;
  if (oApp) skipOnError([&] { composed = oApp->CreateItem(platform::olMailItem); });
  if (!composed) return;
  skipOnError([&] { composed->SetTo(address); });
  const auto userName = readOr([&] { return item.toLine(); });
  const auto senderName = readOr([&] { return item.senderName(); });
  const auto senderAddress = readOr([&] { return item.senderEntryAddress(); });
  auto fill = [&](const std::string& text) {
    return fillPlaceholders(
        text, {{"#email_uname#", userName}, {"#email_sname#", senderName}, {"#email_saddress#", senderAddress}});
  };
  auto body = fill(TGS_A);
  if (!prop_noSignature) body += bannerStampBlock(prop_WebHost);
  skipOnError([&] { composed->SetSubject(fill(TGS_AT)); });
  skipOnError([&] { composed->SetBody(body); });
  // The copy is what goes out; the composed item is dropped unsent.
  skipOnError([&] {
    auto notice = composed->Copy();
    if (prop_ReplyHeaders) setReplyHeaders(*notice, item);
    notice->Send();
  });
  if (oMAPIUtils) skipOnError([&] { oMAPIUtils->DeliverNow(); });
}

}  // namespace tollgate
