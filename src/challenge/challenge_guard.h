// The challenge guards: whether a message about to be held gets a challenge,
// and how it is stamped. A challenge-response filter must not answer mail
// that no person sent (autoresponders, lists, bounces, other challenge
// systems: loops) nor mail whose sender is forged (backscatter), and must
// not flood anyone. Every such rule is one row of one table, decided here
// and nowhere else; the screening only gathers the facts and obeys.
//
//   HeldMessageFacts facts = readHeaderFacts(HeaderFields(headers), "ann@example.org");
//   facts.recentlyChallenged = ...;            // what the screening log knows
//   auto decision = decideChallenge(facts, settings);
//   decision.action;   // Challenge, Hold or Delete
//   decision.stamp;    // "challenged", "none", "held, not challenged: auto-submitted"
//   decision.reason;   // "auto-submitted" (the stats counter), "" when challenged
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/header_fields.h"
#include "settings/settings.h"

namespace tollgate {

// What the guards know about a message. The header facts come from
// readHeaderFacts; the rest is filled in by the screening from its settings,
// lookups and the screening log.
struct HeldMessageFacts {
  std::string autoSubmitted;       // the Auto-Submitted value; "" when absent
  bool challengeHeader = false;    // carries our own challenge header
  std::string precedence;          // the Precedence value
  bool listHeaders = false;        // List-Id or List-Unsubscribe
  bool nullReturnPath = false;     // Return-Path: <>
  bool daemonSender = false;       // MAILER-DAEMON or postmaster
  bool unauthenticatedApproved = false;  // approved, but the trusted server did not vouch for it
  std::string forgedReason;        // "dmarc=fail" or "spf=fail" from the trusted server
  bool spam = false;               // marked by the upstream filter's header
  bool challengesOff = false;      // learn mode, or automatic challenges off
  bool answersChallenge = false;   // a pending sender's reply to our challenge, without the codeword
  bool recentlyChallenged = false; // challenged within ChallengeIntervalHours
  bool overRateCap = false;        // MaxChallengesPerHour reached
  // The messages it answers: In-Reply-To, then References newest first
  // ("<...>"); what lets a reply to mail the person sent pass.
  std::vector<std::string> referencedIds;
};

enum class HoldAction { Challenge, Hold, Delete };

struct ChallengeDecision {
  HoldAction action = HoldAction::Challenge;
  std::string reason;  // why no challenge went out ("" when one did)
  std::string stamp;   // the "TG Action" of the held (or deleted) message
};

// The name of our own challenge header.
inline constexpr const char* kChallengeHeader = "TG_CHALLENGE";

// The facts a message's header block shows by itself; `address` is the
// sender address (any case).
HeldMessageFacts readHeaderFacts(const HeaderFields& headers, std::string_view address);

// The first guard whose row matches decides; none matching: a challenge.
ChallengeDecision decideChallenge(const HeldMessageFacts& facts, const SettingsState& settings);

// Why mail with these facts must not be answered by any automatic mail (a
// challenge or an approval notice), when GuardAutomated is on; nothing
// when a person may have sent it.
std::optional<std::string> automatedReason(const HeldMessageFacts& facts, const SettingsState& settings);

// An upstream filter's mark: a value starting with "yes" (X-Spam-Flag: YES,
// X-Spam-Status: Yes, score=...) or a number at or above `threshold`.
bool markedAsSpam(std::string_view value, std::string_view threshold);

}  // namespace tollgate
