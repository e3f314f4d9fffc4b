/*
 * Records, in place of acting, what screening would do to a message: every effect calls note,
 * which overwrites one outcome word and reason, so the last effect of a message is the one kept.
 * Nothing is sent, stamped or deleted; the methods return the results screening expects, so its
 * flow runs on unchanged.
 */
#include "screening/dry_run.h"

#include "challenge/challenge_guard.h"
#include "message/decision_reasons.h"
#include "message/stamp_words.h"
#include "screening/screening_layer.h"

namespace tollgate {

void DryRunEffects::note(std::string outcome, std::string reason) {
  outcome_ = std::move(outcome);
  reason_ = std::move(reason);
}

void DryRunEffects::stamp(const CMailItem&, const std::string& status, const std::string& reason) {
  // Only the stamps "approved" and "approved domain" count as a pass; any other, such as "Return
  // path missing", is noted as leave.
  note(status == "approved" || status == "approved domain" ? "pass" : "leave", decisionReason(status, reason));
}

void DryRunEffects::remove(const CMailItem&, const std::string& status, const std::string& reason) {
  note("delete", decisionReason(status, reason));
}

// Returns true, as a handled notice would, without looking for held mail.
bool DryRunEffects::notice(const CMailItem&, const std::string& address, const std::string&) {
  note("notice", "a delivery failure notice from " + address + ": dealt with as a bounce of a challenge");
  return true;
}

// Telling a digest command from other mail checks its tag against the
// secret, which a dry run must not create: such mail is screened as any
// other here.
bool DryRunEffects::digestCommand(const CMailItem&) { return false; }

ScreenResult DryRunEffects::report(const CMailItem&) {
  note("notice", "a delivery report: dealt with as a bounce when it returns one of our challenges");
  return kScreenLeft;
}

void DryRunEffects::answer(const CMailItem&, const std::string&, const std::string& written) {
  note("release", "codeword reply from " + written + ": their held mail would be released");
}

ScreenResult DryRunEffects::hold(const CMailItem&, const std::string&, const std::string&, const std::string&,
                        const ChallengeDecision& decision) {
  const auto& clock = *tg_.env().clock;
  // Delete yields kScreenDeleted; Challenge and Hold both end in kScreenQuarantined, the challenge
  // only named in the reason.
  switch (decision.action) {
    case HoldAction::Delete:
      note("delete", decisionReason(decision.stamp, ""));
      return kScreenDeleted;
    case HoldAction::Challenge:
      note("hold", heldReason(clock, tg_.prop_QuarantineExpiresInDays, "a challenge would be sent"));
      break;
    case HoldAction::Hold:
      note("hold", notChallengedReason(clock, tg_.prop_QuarantineExpiresInDays, decision.reason));
      break;
  }
  return kScreenQuarantined;
}

void DryRunEffects::passReply(const CMailItem&, const std::string&, const std::string&, const std::string& reason) {
  note("pass", reason);
}

}  // namespace tollgate
