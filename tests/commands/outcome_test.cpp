// The one line that says what a toolbar command did.
#include <gtest/gtest.h>

#include <string>

#include "commands/commands.h"

namespace tollgate {
namespace {

// Each outcome is paired with its expected line. Addresses are lower-cased and joined by ", ",
// parts are joined by "; ", and counts use the singular at 1. Failures follow "not done: ", and an
// empty outcome reads "nothing changed".
TEST(DescribeOutcome, SaysWhatTheCommandDidInOneLine) {
  struct Case {
    CommandOutcome outcome;
    std::string want;
    bool failedEntirely;
  } cases[] = {
      {{}, "nothing changed", false},
      {{.approved = {"ANN@EXAMPLE.ORG"}, .released = 2}, "approved ann@example.org; released 2 messages", false},
      {{.approved = {"@EXAMPLE.ORG", "BOB@EXAMPLE.NET"}, .released = 1},
       "approved @example.org, bob@example.net; released 1 message", false},
      {{.banned = {"SPAM@EXAMPLE.BIZ"}, .deleted = 3}, "banned spam@example.biz; deleted 3 messages", false},
      {{.challenged = 1}, "sent 1 challenge", false},
      {{.screened = 2}, "screened 2 messages", false},
      {{.failures = {"Bob - unsupported email type"}}, "not done: Bob - unsupported email type", true},
      {{.released = 1, .failures = {"Bob - unsupported email type"}},
       "released 1 message; not done: Bob - unsupported email type", false},
  };
  // failedEntirely is true in just the case whose only content is a failure, not in the one that
  // also released a message.
  for (const auto& c : cases) {
    EXPECT_EQ(describeOutcome(c.outcome), c.want);
    EXPECT_EQ(c.outcome.failedEntirely(), c.failedEntirely) << c.want;
  }
}

}  // namespace
}  // namespace tollgate
