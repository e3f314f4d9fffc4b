// What the screening files share: the decision for one message, the Inbox
// pass, delivery-failure notices and expiry. The operations themselves are
// members of ScreeningLayer, with their contracts in
// screening/screening_layer.h.
#pragma once

#include <string>

#include "core/read_or.h"

namespace tollgate {

class CMailItem;
struct ChallengeDecision;
class ScreeningLayer;

// The result of screenMessage.
enum ScreenResult : int {
  kScreenDeleted = -1,
  kScreenQuarantined = -2,
  kScreenLeft = 0,
  kScreenPassed = 1,
};

// Where the screening's decision meets what it does. screenMessage decides
// and hands each outcome here; the program's own effects act on the
// message, the lists and the outside world, a dry run's only note what
// would happen. `address` is the sender upper-cased, `written` as written.
class ScreeningEffects {
 public:
  virtual ~ScreeningEffects() = default;
  // The screening of a message begins: stamped "arrived", not yet saved.
  virtual void arrived(const CMailItem& item) = 0;
  // Stamped (and saved), left where it is: passed, left alone.
  virtual void stamp(const CMailItem& item, const std::string& status, const std::string& reason) = 0;
  // Stamped and deleted.
  virtual void remove(const CMailItem& item, const std::string& status, const std::string& reason) = 0;
  // A message that comes as a non-delivery notice: true when dealt with as
  // one; false lets the screening go on.
  virtual bool notice(const CMailItem& item, const std::string& address, const std::string& subjectUpper) = 0;
  // A command of our own digest: true when carried out.
  virtual bool digestCommand(const CMailItem& item) = 0;
  // A delivery status report: the screening's result.
  virtual ScreenResult report(const CMailItem& item) = 0;
  // A pending sender's reply holding the codeword: their held mail is
  // released and the reply deleted.
  virtual void answer(const CMailItem& reply, const std::string& address, const std::string& written) = 0;
  // A stranger's message, held or deleted as the challenge guards'
  // `decision` says; the screening's result.
  virtual ScreenResult hold(const CMailItem& item, const std::string& address, const std::string& written,
                   const std::string& senderName, const ChallengeDecision& decision) = 0;
  // A reply to the person's own mail: its sender approved, the message
  // stamped and left where it is.
  virtual void passReply(const CMailItem& item, const std::string& written, const std::string& senderName,
                         const std::string& reason) = 0;
};

// The marks of held mail, not yet saved: ageing on, expiry
// prop_QuarantineExpiresInDays days from today's midnight, and "Challenge"
// holding the codeword in force. Failing steps are skipped.
void applyHoldMarks(ScreeningLayer& tg, const CMailItem& item);

// The last steps of quarantining a message already in Quarantined: when
// the challenge guards' `decision` is a challenge, the challenge queued
// (unless `challengeQueued`) and the message stamped "challenged" and marked
// read; otherwise stamped as the decision says ("none" in learn mode,
// "held, not challenged: ..." and so on) and marked unread. A challenge
// already queued is always marked. Saves.
void finishQuarantine(ScreeningLayer& tg, const CMailItem& held, std::string& address, bool challengeQueued,
                      const ChallengeDecision& decision);

// Delivery-failure notices come from these senders (`address` upper-cased);
// an approved domain does not vouch for them.
bool isMailDaemon(const std::string& address);

// Whether the message comes the way a non-delivery notice does: from a mail
// daemon or postmaster (`address`, the sender upper-cased) with an empty
// return path (at most 3 characters; when the sender names both, the
// Reply-To stands in for a short one).
bool comesAsNotice(ScreeningLayer& tg, const CMailItem& item, const std::string& address);

// Stamps `status` with `reason` (saved) and deletes the message. A delete
// that fails leaves the message where it is, stamped.
void deleteWithStatus(ScreeningLayer& tg, const CMailItem& item, const std::string& status,
                      const std::string& reason = {});

}  // namespace tollgate
