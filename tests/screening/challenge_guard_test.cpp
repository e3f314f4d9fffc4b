// The challenge guards: one table of header sets and settings, each with the
// decision it must give (challenged or not, and the stamp).
#include "challenge/challenge_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "message/authentication.h"

namespace tollgate {
namespace {

// The default sender address of the guard table rows.
constexpr const char* kStranger = "bob@stranger.example";

// One row of the table: the header block to parse, a hook for facts and settings that headers
// cannot express, the expected action and stamp, and the sender's address.
struct GuardCase {
  const char* name;
  std::string headers;  // lines ending in CR LF
  // A row that writes {} for this field gets an empty std::function, not this no-op, which is why
  // the test checks it before calling.
  std::function<void(HeldMessageFacts&, SettingsState&)> given = [](HeldMessageFacts&, SettingsState&) {};
  HoldAction action;
  std::string stamp;
  const char* address = kStranger;
};

// Rows that combine guards show their precedence: learn mode stamps none over an autoresponder,
// and the spam and unauthenticated-approved stamps win over Auto-Submitted. Header names and
// values match in any case, a comment after "No" is ignored, "< >" counts as an empty return path,
// and only the local part of an address marks a daemon.
const GuardCase kCases[] = {
    {"a person's mail is challenged", "From: bob@stranger.example\r\nSubject: hi\r\n", {}, HoldAction::Challenge,
     "challenged"},
    {"Auto-Submitted: no is a person's", "Auto-Submitted: no\r\n", {}, HoldAction::Challenge, "challenged"},
    {"Auto-Submitted: No (comment) is a person's", "Auto-Submitted: No (typed)\r\n", {}, HoldAction::Challenge,
     "challenged"},
    {"an autoresponder", "Auto-Submitted: auto-replied\r\n", {}, HoldAction::Hold,
     "held, not challenged: auto-submitted"},
    {"generated mail, name in another case", "auto-submitted: auto-generated\r\n", {}, HoldAction::Hold,
     "held, not challenged: auto-submitted"},
    {"another challenge of ours", "TG_CHALLENGE: Ann Lee\r\n", {}, HoldAction::Hold,
     "held, not challenged: challenge header"},
    {"Precedence: bulk", "Precedence: bulk\r\n", {}, HoldAction::Hold, "held, not challenged: bulk precedence"},
    {"Precedence: junk", "Precedence: JUNK\r\n", {}, HoldAction::Hold, "held, not challenged: bulk precedence"},
    {"Precedence: list", "Precedence: list\r\n", {}, HoldAction::Hold, "held, not challenged: bulk precedence"},
    {"Precedence: first-class is a person's", "Precedence: first-class\r\n", {}, HoldAction::Challenge,
     "challenged"},
    {"List-Id", "List-Id: Garden <garden.lists.example>\r\n", {}, HoldAction::Hold,
     "held, not challenged: list mail"},
    {"List-Unsubscribe, folded", "List-Unsubscribe:\r\n <mailto:leave@lists.example>\r\n", {}, HoldAction::Hold,
     "held, not challenged: list mail"},
    {"empty return path", "Return-Path: < >\r\n", {}, HoldAction::Hold, "held, not challenged: empty return path"},
    {"a real return path", "Return-Path: <bob@stranger.example>\r\n", {}, HoldAction::Challenge, "challenged"},
    {"a mailer daemon", "", {}, HoldAction::Hold, "held, not challenged: mail daemon",
     "MAILER-DAEMON@mx.example"},
    {"a postmaster", "", {}, HoldAction::Hold, "held, not challenged: mail daemon", "Postmaster@mx.example"},
    {"a domain holding the word is a person's", "", {}, HoldAction::Challenge, "challenged",
     "ann@postmaster-tools.example"},
    {"guards off: the old behaviour", "Auto-Submitted: auto-replied\r\nPrecedence: bulk\r\nList-Id: x\r\n",
     [](HeldMessageFacts&, SettingsState& s) { s.prop_GuardAutomated = 0; }, HoldAction::Challenge, "challenged"},
    {"learn mode stamps none before the loop guards", "Auto-Submitted: auto-replied\r\n",
     [](HeldMessageFacts& f, SettingsState&) { f.challengesOff = true; }, HoldAction::Hold, "none"},
    {"a pending sender gets no second challenge", "",
     [](HeldMessageFacts& f, SettingsState&) { f.recentlyChallenged = true; }, HoldAction::Hold, "none"},
    {"the hourly cap", "", [](HeldMessageFacts& f, SettingsState&) { f.overRateCap = true; }, HoldAction::Hold,
     "held, not challenged: rate cap"},
    {"a forged sender (dmarc)", "", [](HeldMessageFacts& f, SettingsState&) { f.forgedReason = "dmarc=fail"; },
     HoldAction::Hold, "held, not challenged: dmarc=fail"},
    {"a forged sender (spf)", "", [](HeldMessageFacts& f, SettingsState&) { f.forgedReason = "spf=fail"; },
     HoldAction::Hold, "held, not challenged: spf=fail"},
    {"spam, held", "Auto-Submitted: auto-replied\r\n", [](HeldMessageFacts& f, SettingsState&) { f.spam = true; },
     HoldAction::Hold, "held, not challenged: spam score"},
    {"spam, deleted when asked", "",
     [](HeldMessageFacts& f, SettingsState& s) {
       // With the spam fact and SpamAction 1, the action becomes Delete and the stamp changes from
       // held to deleted.
       f.spam = true;
       s.prop_SpamAction = 1;
     },
     HoldAction::Delete, "deleted: spam score"},
    {"an approved address the server did not vouch for", "Auto-Submitted: auto-replied\r\n",
     [](HeldMessageFacts& f, SettingsState&) { f.unauthenticatedApproved = true; }, HoldAction::Hold,
     "held: unauthenticated approved sender"},
};

// gtest prints parameters through PrintTo, so a failing row shows its name instead of raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardTable : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTable, Decides) {
  const auto& c = GetParam();
  SettingsState settings;
  // Facts come from the headers and the sender's address. The hook then sets what headers cannot,
  // such as a pending sender or a spam verdict.
  auto facts = readHeaderFacts(HeaderFields(c.headers), c.address);
  // The check is needed because rows written with {} leave given empty.
  if (c.given) c.given(facts, settings);
  const auto decision = decideChallenge(facts, settings);
  EXPECT_EQ(decision.action, c.action);
  EXPECT_EQ(decision.stamp, c.stamp);
  // A reason is given exactly when the mail is not challenged, for holds and deletes alike.
  EXPECT_EQ(decision.reason.empty(), c.action == HoldAction::Challenge);
}

// gtest names may hold only letters, digits and underscores, so every other character of the row
// name becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Cases, GuardTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// Bulk precedence is an automated reason. A pending sender with no automated header is not one,
// and with GuardAutomated off even bulk gives no reason.
TEST(AutomatedReason, OnlyMailNoPersonSentKeepsNoticesBack) {
  SettingsState settings;
  EXPECT_EQ(automatedReason(readHeaderFacts(HeaderFields("Precedence: bulk\r\n"), kStranger), settings), "bulk precedence");
  HeldMessageFacts pending = readHeaderFacts(HeaderFields(), kStranger);
  pending.recentlyChallenged = true;
  EXPECT_EQ(automatedReason(pending, settings), std::nullopt);
  settings.prop_GuardAutomated = 0;
  EXPECT_EQ(automatedReason(readHeaderFacts(HeaderFields("Precedence: bulk\r\n"), kStranger), settings), std::nullopt);
}

// A YES flag counts as spam even with text after it. Otherwise the value is read as a score and
// counts as spam at or above the threshold. Empty or non-numeric values, and a non-numeric
// threshold, never count as spam.
TEST(MarkedAsSpam, FlagOrScoreAtTheThreshold) {
  struct {
    const char* value;
    const char* threshold;
    bool spam;
  } cases[] = {{"YES", "5", true},       {"Yes, score=7.1 required=5.0", "5", true},
               {"NO", "5", false},       {"5.0", "5", true},
               {" 4.9", "5", false},     {"-2.3", "5", false},
               {"12", "7.5", true},      {"", "5", false},
               {"garbage", "5", false},  {"9", "not a number", false}};
  for (auto& c : cases) EXPECT_EQ(markedAsSpam(c.value, c.threshold), c.spam) << c.value << " / " << c.threshold;
}

// The two flags each header set must yield.
struct AuthCase {
  const char* name;
  std::string headers;
  bool authenticated;
  bool forged;
};

// Only the topmost Authentication-Results from the trusted server counts, and a version after its
// id is accepted. It authenticates on dmarc=pass, on a dkim pass whose domain is the From domain
// or a parent of it, or on an spf pass whose mail-from domain is the From domain. A dmarc fail, or
// an spf fail with no dkim pass, is forged.
TEST(AuthenticationVerdict, TopmostResultOfTheTrustedServer) {
  const AuthCase cases[] = {
      {"dmarc pass", "Authentication-Results: mx.home.example; dmarc=pass header.from=friend.example\r\n", true,
       false},
      {"aligned dkim", "Authentication-Results: mx.home.example;\r\n dkim=pass header.d=friend.example header.s=s1\r\n",
       true, false},
      {"dkim of a parent domain aligns",
       "Authentication-Results: mx.home.example; dkim=pass header.d=example (parent)\r\n", true, false},
      {"dkim of another domain does not",
       "Authentication-Results: mx.home.example; dkim=pass header.d=mailer.example\r\n", false, false},
      {"aligned spf", "Authentication-Results: mx.home.example 1; spf=pass smtp.mailfrom=bob@friend.example\r\n", true,
       false},
      {"spf pass of another domain", "Authentication-Results: mx.home.example; spf=pass smtp.mailfrom=bulk.example\r\n",
       false, false},
      {"dmarc fail", "Authentication-Results: mx.home.example; dmarc=fail (p=reject) header.from=friend.example\r\n",
       false, true},
      {"spf fail without dkim", "Authentication-Results: mx.home.example; spf=fail smtp.mailfrom=friend.example\r\n",
       false, true},
      {"spf fail with a forwarder's dkim is not forged",
       "Authentication-Results: mx.home.example; spf=fail smtp.mailfrom=friend.example; dkim=pass header.d=fwd.example\r\n",
       false, false},
      {"another server's pass counts for nothing",
       "Authentication-Results: mx.evil.example; dmarc=pass\r\nAuthentication-Results: mx.home.example; dmarc=fail\r\n",
       false, true},
      {"a lower header of the trusted server is the sender's",
       "Authentication-Results: mx.home.example; dmarc=fail\r\nAuthentication-Results: mx.home.example; dmarc=pass\r\n",
       false, true},
      {"no results", "Subject: hi\r\n", false, false},
  };
  for (const auto& c : cases) {
    // The From domain is passed in upper case, so domain matching ignores case.
    auto verdict = authenticationVerdict(HeaderFields(c.headers), "mx.home.example", "FRIEND.EXAMPLE");
    EXPECT_EQ(verdict.authenticated, c.authenticated) << c.name;
    EXPECT_EQ(verdict.forged, c.forged) << c.name;
  }
  // An empty trusted server id authenticates nothing, not even a dmarc pass.
  EXPECT_FALSE(authenticationVerdict(HeaderFields(cases[0].headers), "", "friend.example").authenticated);
}

}  // namespace
}  // namespace tollgate
