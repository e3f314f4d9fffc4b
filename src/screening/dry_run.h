// Screening that changes nothing: the program's own decision, with its
// effects only noted. For `tollgate run --once --dry-run`, which says what
// a run would do to each unread message and why.
//
//   DryRunEffects effects(main);
//   main.screenMessage(item, false, effects);
//   effects.outcome();   // "hold"
//   effects.reason();    // "held: stranger; a challenge would be sent; expires 16 Dec"
#pragma once

#include <string>

#include "screening/screening.h"

namespace tollgate {

class DryRunEffects final : public ScreeningEffects {
 public:
  explicit DryRunEffects(ScreeningLayer& tg) : tg_(tg) {}

  // What would happen to the last message screened: "pass", "leave",
  // "delete", "hold", "release" (a codeword reply), "notice" (a bounce),
  // or "" when the screening did not reach it (screening off, not mail).
  const std::string& outcome() const { return outcome_; }
  // Why, in the words the real run keeps beside its stamp.
  const std::string& reason() const { return reason_; }

  void arrived(const CMailItem&) override {}
  void stamp(const CMailItem& item, const std::string& status, const std::string& reason) override;
  void remove(const CMailItem& item, const std::string& status, const std::string& reason) override;
  bool notice(const CMailItem& item, const std::string& address, const std::string& subjectUpper) override;
  bool digestCommand(const CMailItem& item) override;
  ScreenResult report(const CMailItem& item) override;
  void answer(const CMailItem& reply, const std::string& address, const std::string& written) override;
  ScreenResult hold(const CMailItem& item, const std::string& address, const std::string& written,
           const std::string& senderName, const ChallengeDecision& decision) override;
  void passReply(const CMailItem& item, const std::string& written, const std::string& senderName,
                 const std::string& reason) override;

 private:
  void note(std::string outcome, std::string reason);

  ScreeningLayer& tg_;
  std::string outcome_, reason_;
};

}  // namespace tollgate
