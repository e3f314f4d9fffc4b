// Replies to a challenge: whether their own text holds the codeword, and
// the hint for a sender whose reply did not. Every platform step that fails
// is skipped and the next one runs.
#include <chrono>

#include "challenge/challenge_guard.h"
#include "challenge/challenge_layer.h"
#include "challenge/challenge_mail.h"
#include "challenge/reply_text.h"
#include "challenge/texts.h"
#include "core/read_or.h"
#include "platform/error.h"
#include "platform/text.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;

bool replyCarriesCodeword(const ChallengeLayer& tg, const std::string& body) {
  // What we sent, with the codeword where it stood: a reply that only
  // copies it carries nothing the sender typed. Both kinds of challenge
  // count, since the kind in force may have changed since.
  SentTexts sent(tg.prop_Codeword);
  sent.add(fillPlaceholders(tg.TGS_L, {{"#tg_signature#", replyBlock(tg.TGS_SL, "#tg_codeword#")}}));
  sent.add(fillPlaceholders(tg.TGS_H, {{"#tg_signature#", replyBlock(tg.TGS_SL, kPictureNote)}}));
  sent.add(kHintBody);
  sent.add(kPictureHintBody);
  return carriesCodeword(body, sent);
}

bool ChallengeLayer::autoReplyHook(const CMailItem& reply, const std::string& address) {
  const auto now = env().clock->now();
  // The guards of a challenge decide, with the interval counted from the
  // last hint: one hint per sender and interval, none to automated mail.
  auto facts = heldMessageFacts(reply, address);
  facts.recentlyChallenged = false;
  if (prop_ChallengeIntervalHours > 0)
    if (auto last = screeningLog().lastHint(address))
      facts.recentlyChallenged = *last > now - std::chrono::hours(prop_ChallengeIntervalHours);
  if (decideChallenge(facts, *this).action != HoldAction::Challenge) return false;

  std::shared_ptr<platform::MailItem> composed;
  if (oApp) skipOnError([&] { composed = oApp->CreateItem(platform::olMailItem); });
  if (!composed) return false;
  // To the address as the sender wrote it.
  const auto to = platform::trimSpaces(readOr([&] { return reply.senderAddress(); }));
  const auto subject = readOr([&] { return reply.subject(); });
  const bool asPicture = prop_SubmitCodewordAsPicture != 0;
  skipOnError([&] { composed->SetTo(to.empty() ? address : to); });
  skipOnError([&] {
    composed->SetSubject(platform::toUpperAscii(subject.substr(0, 3)) == "RE:" ? subject : "Re: " + subject);
  });
  skipOnError([&] {
    composed->SetBody(asPicture ? std::string(kPictureHintBody)
                                : fillPlaceholders(kHintBody, {{"#tg_codeword#", prop_Codeword}}));
  });
  if (asPicture) skipOnError([&] { composed->AddAttachment(prop_CodewordFile, platform::olByValue, 1, "Codeword"); });
  // The copy is what goes out; the composed item is dropped unsent.
  std::shared_ptr<platform::MailItem> hint;
  skipOnError([&] { hint = composed->Copy(); });
  if (!hint) return false;
  setChallengeHeaders(*this, *hint, reply, address);
  if (!skipOnError([&] { hint->Send(); })) return false;
  screeningLog().recordHint(address, now);
  countToday(kCountHinted);
  return true;
}

}  // namespace tollgate
