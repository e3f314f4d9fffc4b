/*
 * Decides whether held mail is challenged, held quietly or deleted. readHeaderFacts fills the
 * facts the headers show, the caller adds the rest, and decideChallenge walks kGuards top to
 * bottom, returning the first matching row. automatedReason walks the same rows but looks only at
 * the automated ones. markedAsSpam reads an upstream filter's header value against a threshold.
 */
#include "challenge/challenge_guard.h"

#include <cstdlib>

#include "core/header_fields.h"
#include "platform/text.h"

namespace tollgate {

using platform::equalsIgnoreCase;
using platform::findIgnoreCase;

namespace {

bool has(std::string_view text, std::string_view part) { return findIgnoreCase(text, part) != std::string_view::npos; }

// One row of the decision table; `applies` is a captureless lambda, so the table can be constexpr.
struct Guard {
  const char* reason;
  HoldAction action;
  const char* stamp;  // nullptr: "held, not challenged: " and the reason
  bool automated;     // the mail is no person's: no approval notice either
  bool (*applies)(const HeldMessageFacts&, const SettingsState&);
};

// In order: the first row that applies decides. The holds the user asked for
// by name come first, so their stamp says what they found; then the
// challenge mode; then mail that no person sent; then forged senders; then
// the limits on how often anyone is challenged.
constexpr Guard kGuards[] = {
    {"unauthenticated approved sender", HoldAction::Hold, "held: unauthenticated approved sender", false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.unauthenticatedApproved; }},
    {"spam score", HoldAction::Delete, "deleted: spam score", false,
     [](const HeldMessageFacts& f, const SettingsState& s) { return f.spam && s.prop_SpamAction == 1; }},
    {"spam score", HoldAction::Hold, nullptr, false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.spam; }},
    {"challenges off", HoldAction::Hold, "none", false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.challengesOff; }},
    {"auto-submitted", HoldAction::Hold, nullptr, true,
     [](const HeldMessageFacts& f, const SettingsState& s) {
       // Only the first token counts, cut at a space, ';' or '('. "no (test)" gives "no" and does
       // not apply; "auto-replied; x" does.
       return s.prop_GuardAutomated && !f.autoSubmitted.empty() &&
              !equalsIgnoreCase(f.autoSubmitted.substr(0, f.autoSubmitted.find_first_of(" ;(")), "no");
     }},
    {"challenge header", HoldAction::Hold, nullptr, true,
     [](const HeldMessageFacts& f, const SettingsState& s) { return s.prop_GuardAutomated && f.challengeHeader; }},
    {"bulk precedence", HoldAction::Hold, nullptr, true,
     [](const HeldMessageFacts& f, const SettingsState& s) {
       // Whole-value matches in any case: "Bulk" applies, "bulk mail" does not.
       return s.prop_GuardAutomated &&
              (equalsIgnoreCase(f.precedence, "bulk") || equalsIgnoreCase(f.precedence, "junk") ||
               equalsIgnoreCase(f.precedence, "list"));
     }},
    {"list mail", HoldAction::Hold, nullptr, true,
     [](const HeldMessageFacts& f, const SettingsState& s) { return s.prop_GuardAutomated && f.listHeaders; }},
    {"empty return path", HoldAction::Hold, nullptr, true,
     [](const HeldMessageFacts& f, const SettingsState& s) { return s.prop_GuardAutomated && f.nullReturnPath; }},
    {"mail daemon", HoldAction::Hold, nullptr, true,
     [](const HeldMessageFacts& f, const SettingsState& s) { return s.prop_GuardAutomated && f.daemonSender; }},
    {"dmarc=fail", HoldAction::Hold, nullptr, false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.forgedReason == "dmarc=fail"; }},
    {"spf=fail", HoldAction::Hold, nullptr, false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.forgedReason == "spf=fail"; }},
    // The sender holds a challenge already: the reply is answered by a hint
    // (autoReplyHook), never by a second challenge.
    {"challenge reply", HoldAction::Hold, "none", false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.answersChallenge; }},
    {"sender pending", HoldAction::Hold, "none", false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.recentlyChallenged; }},
    {"rate cap", HoldAction::Hold, nullptr, false,
     [](const HeldMessageFacts& f, const SettingsState&) { return f.overRateCap; }},
};

}  // namespace

HeldMessageFacts readHeaderFacts(const HeaderFields& headers, std::string_view address) {
  HeldMessageFacts facts;
  // An absent header and an empty value both give "".
  facts.autoSubmitted = headers.value("Auto-Submitted").value_or("");
  facts.challengeHeader = headers.value(kChallengeHeader).has_value();
  facts.precedence = headers.value("Precedence").value_or("");
  facts.listHeaders = headers.value("List-Id") || headers.value("List-Unsubscribe");
  // Blanks and tabs are dropped, so "< >" also counts as an empty return path.
  if (auto returnPath = headers.value("Return-Path")) {
    std::string bare;
    for (char c : *returnPath)
      if (c != ' ' && c != '\t') bare += c;
    facts.nullReturnPath = bare == "<>";
  }
  facts.referencedIds = answeredIds(headers);
  // The local part before '@'; with no '@' the whole address is searched.
  auto local = address.substr(0, address.find('@'));
  // A substring match in any case, so "mailer-daemon-eu" counts as well.
  facts.daemonSender = has(local, "MAILER-DAEMON") || has(local, "POSTMASTER");
  return facts;
}

ChallengeDecision decideChallenge(const HeldMessageFacts& facts, const SettingsState& settings) {
  // The spam Delete row stands before the spam Hold row: SpamAction 1 deletes, any other value
  // holds.
  for (const auto& guard : kGuards)
    if (guard.applies(facts, settings))
      return {guard.action, guard.reason,
              guard.stamp ? guard.stamp : std::string("held, not challenged: ") + guard.reason};
  return {HoldAction::Challenge, "", "challenged"};
}

std::optional<std::string> automatedReason(const HeldMessageFacts& facts, const SettingsState& settings) {
  for (const auto& guard : kGuards)
    if (guard.automated && guard.applies(facts, settings)) return guard.reason;
  return std::nullopt;
}

bool markedAsSpam(std::string_view value, std::string_view threshold) {
  auto text = platform::trimSpaces(value);
  // Case is ignored: "YES" and "Yes, score=7.3" both count.
  if (text.size() >= 3 && equalsIgnoreCase(text.substr(0, 3), "yes")) return true;
  // strtod reads "7.3" and "-1.2"; std::from_chars for double may be missing
  // from older standard libraries.
  const std::string limitText = platform::trimSpaces(threshold);
  char* end = nullptr;
  // strtod reads only the leading number: "7.3 required=5.0" gives 7.3, while "No, score=7.3"
  // reads nothing and gives false.
  const double score = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  char* limitEnd = nullptr;
  const double limit = std::strtod(limitText.c_str(), &limitEnd);
  // A threshold that is not a number marks nothing.
  if (limitEnd == limitText.c_str()) return false;
  // At or above: a score of 5.0 with threshold "5" is spam.
  return score >= limit;
}

}  // namespace tollgate
