// What the mail we send to a challenged sender shares, challenges and
// hints alike: the line that shows how to answer, the headers that mark the
// mail as ours (so that loops, bounces and replies are recognised), and the
// reading of the replies that answer it.
#pragma once

#include <string>

#include "core/mail_item.h"
#include "platform/mail.h"

namespace tollgate {

class ChallengeLayer;

// What a picture challenge shows in place of the codeword.
inline constexpr const char* kPictureNote = "[Codeword in attached file]";

// A Message-ID part that no other mail of ours has: letters, digits and
// dots.
std::string uniqueMessageIdPart(platform::TimePoint now);
// The domain our Message-IDs name: that of `senderAddress` (the
// SenderAddress setting), "localhost" when it has none.
std::string messageIdDomain(const std::string& senderAddress);

// The reply block of a challenge ("#tg_signature#"): `subject` with every
// CODEWORD replaced by `shown` (the codeword, or kPictureNote), with two
// line breaks before and after.
std::string replyBlock(const std::string& subject, const std::string& shown);

// Whether the reply's own text (`body` without what it quotes of the
// challenges and hints we send) holds the codeword in force, in any letter
// case (challenge/reply_text.h).
bool replyCarriesCodeword(const ChallengeLayer& tg, const std::string& body);

// Sets our challenge header (the display name of the sender of `answered`),
// the reply headers when ReplyHeaders is on, and with BounceKeys a keyed
// Message-ID for `address`. Each header that cannot be set is skipped.
void setChallengeHeaders(ChallengeLayer& tg, platform::MailItem& out, const CMailItem& answered,
                         const std::string& address);

// What sendChallenge does to the held message once its challenge is queued:
// read, stamped `status` ("challenged", or "challenge not sent" when the
// challenge could not be composed or sent), a fresh expiry, "Challenge"
// holding the codeword in force; saved.
void markChallenged(ChallengeLayer& tg, const CMailItem& held, const char* status = "challenged");

}  // namespace tollgate
