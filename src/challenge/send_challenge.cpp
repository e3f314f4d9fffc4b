// Composing and sending the challenge for one quarantined message. Every
// step that fails is skipped and the next one runs: a missing picture file
// still lets the challenge go out, without its attachment.
#include <chrono>
#include <string_view>

#include "challenge/bounce_key.h"
#include "challenge/challenge_guard.h"
#include "challenge/challenge_layer.h"
#include "challenge/challenge_mail.h"
#include "challenge/reply_headers.h"
#include "challenge/texts.h"
#include "core/read_or.h"
#include "message/decision_reasons.h"
#include "platform/error.h"
#include "platform/hmac.h"
#include "platform/log.h"
#include "platform/text.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;

namespace {

// What the placeholders of a challenge stand for, read once from the
// quarantined message.
struct ChallengeFacts {
  std::string subject;    // "#email_subject#"
  std::string recipient;  // "#email_recipient#": the addresses the message was sent to
  std::string daysWaiting;
};

// The addresses of the message's To recipients, joined by ", ". The To
// line's display text is no use here: a group ("undisclosed-recipients:;")
// names no one, and names are the sender's to choose. Mail that reached us
// with no To address (blind copies) was sent to the user's own address.
std::string recipientAddresses(const ChallengeLayer& tg, const CMailItem& item) {
  std::string addresses;
  const int count = readOr([&] { return item.recipientCount(); });
  for (int position = 1; position <= count; ++position) {
    const auto recipient = readOr([&] { return item.recipient(position); });
    const std::string address = platform::trimSpaces(recipient.entry.address);
    // A group's name is no address.
    if (recipient.kind == platform::olTo && address.find('@') != std::string::npos)
      addresses += (addresses.empty() ? "" : ", ") + address;
  }
  return addresses.empty() ? tg.extractAddress(tg.prop_SenderAddress) : addresses;
}

std::string fillCommon(const std::string& text, const ChallengeFacts& facts) {
  return fillPlaceholders(text, {{"#email_subject#", facts.subject},
                                 {"#email_recipient#", facts.recipient},
                                 {"#tg_days_waiting#", facts.daysWaiting}});
}

}  // namespace

// The time, a count within this run, and a few random bytes for other runs
// and hosts.
std::string uniqueMessageIdPart(platform::TimePoint now) {
  static unsigned sequence = 0;
  return std::to_string(platform::unixSeconds(now)) + "." + std::to_string(++sequence) + "." + platform::randomHex(4);
}

std::string messageIdDomain(const std::string& senderAddress) {
  auto at = senderAddress.rfind('@');
  auto domain = at == std::string::npos ? std::string() : senderAddress.substr(at + 1);
  while (!domain.empty() && (domain.back() == '>' || domain.back() == ' ')) domain.pop_back();
  return domain.empty() ? "localhost" : domain;
}

std::string replyBlock(const std::string& subject, const std::string& shown) {
  return "\r\n\r\n" + platform::strReplaceAll(subject, "CODEWORD", shown) + "\r\n\r\n";
}

void setChallengeHeaders(ChallengeLayer& tg, platform::MailItem& out, const CMailItem& answered,
                         const std::string& address) {
  auto senderName = readOr([&] { return answered.senderName(); });
  skipOnError([&] { out.SetInternetHeader(kChallengeHeader, senderName); });
  if (tg.prop_ReplyHeaders) setReplyHeaders(out, answered);
  // The bounce key: a bounce of this mail returns its Message-ID, which no
  // forger can make.
  if (tg.prop_BounceKeys)
    skipOnError([&] {
      out.SetInternetHeader("Message-ID", challengeMessageId(tg.tokenSecret(), address,
                                                            uniqueMessageIdPart(tg.env().clock->now()),
                                                            messageIdDomain(tg.prop_SenderAddress)));
    });
}

void markChallenged(ChallengeLayer& tg, const CMailItem& held, const char* status) {
  const auto& clock = *tg.env().clock;
  skipOnError([&] { held.setUnRead(false); });
  const bool sent = std::string_view(status) == "challenged";
  tg.setStatus(&held, status, false,
               heldReason(clock, tg.prop_QuarantineExpiresInDays,
                          sent ? "challenge sent " + clockTime(clock) : std::string("the challenge could not be sent")));
  skipOnError([&] {
    held.setExpiryTime(clock.midnight(clock.today()) + std::chrono::days(tg.prop_QuarantineExpiresInDays));
  });
  skipOnError([&] {
    auto challenge = held.findUserProperty("Challenge");
    if (!challenge) challenge = held.addUserProperty("Challenge");
    challenge->SetValue(tg.prop_Codeword);
  });
  skipOnError([&] { held.save(); });
}

// The challenge is queued before the held message is stamped "challenged":
// a crash between the two leaves a message that still looks unchallenged,
// and the start-up finishes it, rather than one that claims a challenge
// which never went out.
void ChallengeLayer::sendChallenge(const CMailItem& item, std::string& address) {
  if (address.empty()) skipOnError([&] { address = item.senderAddress(); });

  const ChallengeFacts facts{readOr([&] { return item.subject(); }), recipientAddresses(*this, item),
                             std::to_string(prop_QuarantineExpiresInDays)};
  const bool asPicture = prop_SubmitCodewordAsPicture != 0;
  bool sent = false;
  std::shared_ptr<platform::MailItem> composed;
  if (oApp) skipOnError([&] { composed = oApp->CreateItem(platform::olMailItem); });
  if (composed) {
    skipOnError([&] { composed->SetTo(address); });
    skipOnError([&] { composed->SetSubject(fillCommon(TGS_SL, facts)); });
    // The reply block repeats the subject exactly as the item holds it, with
    // the codeword (or the note about the picture) in place of CODEWORD.
    auto subject = readOr([&] { return composed->Subject(); });
    auto block = replyBlock(subject, asPicture ? kPictureNote : prop_Codeword);
    if (asPicture) {
      skipOnError([&] { composed->SetBody(fillPlaceholders(fillCommon(TGS_H, facts), {{"#tg_signature#", block}})); });
      skipOnError([&] { composed->AddAttachment(prop_CodewordFile, platform::olByValue, 1, "Codeword"); });
    } else {
      skipOnError([&] {
        composed->SetBody(fillPlaceholders(fillCommon(TGS_L, facts),
                                           {{"#tg_signature#", block}, {"#tg_codeword#", prop_Codeword}}));
      });
    }
    // The copy is what goes out; the composed item is dropped unsent.
    std::shared_ptr<platform::MailItem> challenge;
    skipOnError([&] { challenge = composed->Copy(); });
    if (challenge) {
      setChallengeHeaders(*this, *challenge, item, address);
      skipOnError([&] { challenge->SetSubject(challenge->Subject()); });
      skipOnError([&] { challenge->Save(); });
      sent = skipOnError([&] { challenge->Send(); });
      if (sent) {
        screeningLog().recordChallenge(address, env().clock->now());
        countToday(kCountChallenged);
      }
    }
  }
  // Only a challenge that went out makes the message "challenged": the
  // person must see that its sender was never asked.
  if (!sent)
    platform::log::error("the challenge to " + address + " for held message " + readOr([&] { return item.entryId(); }) +
                         " was not sent (the warning before says why)");
  markChallenged(*this, item, sent ? "challenged" : "challenge not sent");
}

}  // namespace tollgate
