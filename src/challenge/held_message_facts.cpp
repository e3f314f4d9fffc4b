// The facts the challenge guards decide on, gathered from a held message's
// header fields, the settings and the record of challenges sent.
#include <chrono>

#include "challenge/challenge_layer.h"
#include "core/read_or.h"
#include "message/address_utils.h"
#include "message/authentication.h"
#include "stats/screening_log.h"

namespace tollgate {

HeldMessageFacts ChallengeLayer::heldMessageFacts(const CMailItem& item, const std::string& address) {
  return heldMessageFacts(HeaderFields(readOr([&] { return item.transportHeaders(); })), address);
}

HeldMessageFacts ChallengeLayer::heldMessageFacts(const HeaderFields& headers, const std::string& address) {
  auto facts = readHeaderFacts(headers, address);
  if (!prop_TrustedAuthServId.empty()) {
    auto verdict = authenticationVerdict(headers, prop_TrustedAuthServId, domainOf(address));
    if (verdict.forged) facts.forgedReason = verdict.reason;
  }
  if (!prop_SpamHeader.empty())
    if (auto mark = headers.value(prop_SpamHeader)) facts.spam = markedAsSpam(*mark, prop_SpamThreshold);
  // A negative AutoChallenge counts as off.
  facts.challengesOff = prop_LearnMode || prop_AutoChallenge < 1;
  // With challenges off that guard decides before the limits on challenges:
  // the screening log is not asked about them.
  if (facts.challengesOff) return facts;
  const auto now = env().clock->now();
  if (prop_ChallengeIntervalHours > 0)
    if (auto last = screeningLog().lastChallenge(address))
      facts.recentlyChallenged = *last > now - std::chrono::hours(prop_ChallengeIntervalHours);
  if (prop_MaxChallengesPerHour > 0)
    facts.overRateCap = screeningLog().challengesSince(now - std::chrono::hours(1)) >= prop_MaxChallengesPerHour;
  return facts;
}

}  // namespace tollgate
