// The screening engine: the decision for one message, the Inbox pass that
// feeds it, delivery-failure notices and quarantine expiry. The operations
// are members of TollgateMain (addin/tollgate_main.h); their contracts:
//
//   screenMessage(item, screenOnly)
//       Runs the fixed order of tests on one message and stamps every decision
//       in "TG Action" (saved). Returns ScreenResult: 1 passed (approved
//       address or domain), 0 left (screening off, not mail, not SMTP,
//       approved mailing list, delivery-failure notice, or screenOnly reaching
//       the quarantine), -1 deleted, -2 quarantined. Never throws a platform
//       Error: a failing read yields an empty value and the decision goes on.
//   autoReplyHook(item, address)
//       Reserved for answering subjects that ask for the codeword; sends
//       nothing and returns false.
//   oInboxItems_ItemAdd(item), processInbox()
//       One pass over the unread Inbox mail: scans every 500 ms until a scan
//       finds nothing new. A pass already running turns new calls away (its
//       next scan serves them). Records prop_LastRun when it ends.
//   scanUnread()
//       Screens each unread mail message of the Inbox not yet screened in this
//       pass; asks the first-run question while prop_LastRun is empty. True
//       when it screened at least one message.
//   handleDeliveryFailure(item, address, subjectUpper)
//       A non-delivery notice from a mail daemon: junks the quarantined mail
//       of the challenged sender it names. True when the screening ends here.
//   purgeExpired()
//       Records today in prop_LastRun, saves all settings and, when
//       prop_DeleteExpiredEmailOnExit is set, deletes expired quarantined mail.
//   recoverHeldMail()
//       Finishes at start-up what an earlier run left half done in
//       Quarantined (a crash, a kill, a power loss): a message quarantined
//       but not yet stamped gets its challenge (unless one to its sender
//       waits in the Outbox) and its stamp; released, approved or junked mail
//       still there goes where its stamp says; held mail that lost its marks
//       is held again with the codeword in force and a fresh expiry. Runs
//       before the held senders are collected and before the unread scan.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace tollgate {

class CMailItem;
struct ChallengeDecision;
class TollgateMain;

// The value `read` returns, or `fallback` when it throws a platform Error:
// the screening treats an unreadable field as empty and goes on.
template <class Read, class T = std::invoke_result_t<Read>>
T readOr(Read&& read, T fallback = T{}) {
  try {
    return std::forward<Read>(read)();
  } catch (const platform::Error&) {
    return fallback;
  }
}

// The marks of held mail, not yet saved: ageing on, expiry
// prop_QuarantineExpiresInDays days from today's midnight, and "Challenge"
// holding the codeword in force. Failing steps are skipped.
void applyHoldMarks(TollgateMain& tg, const CMailItem& item);

// The last steps of quarantining a message already in Quarantined: when
// the challenge guards' `decision` is a challenge, the challenge queued
// (unless `challengeQueued`) and the message stamped "challenged" and marked
// read; otherwise stamped as the decision says ("none" in learn mode,
// "held, not challenged: ..." and so on) and marked unread. A challenge
// already queued is always marked. Saves.
void finishQuarantine(TollgateMain& tg, const CMailItem& held, std::string& address, bool challengeQueued,
                      const ChallengeDecision& decision);

// What sendChallenge does to the held message once its challenge is queued:
// read, stamped "challenged", a fresh expiry, "Challenge" holding the
// codeword in force; saved.
void markChallenged(TollgateMain& tg, const CMailItem& held);

// Stamps `status` (saved) and deletes the message. A delete that fails
// leaves the message where it is, stamped.
void deleteWithStatus(TollgateMain& tg, const CMailItem& item, const std::string& status);

}  // namespace tollgate
