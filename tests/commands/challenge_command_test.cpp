// The Challenge / Scan button on the selected messages.
#include <gtest/gtest.h>

#include "addin/addin_host.h"

namespace tollgate {
namespace {

// Fixture for the button that reads "&Challenge" in the quarantine and "&Scan" elsewhere or in
// learn mode.
class ChallengeCommandTest : public AddinHost {
 protected:
  void SetUp() override { connect(); }
};

// Each selected mail item gets one challenge to its sender and the stamp "challenged"; the report
// item is passed over unstamped, and the button is enabled again afterwards.
TEST_F(ChallengeCommandTest, ChallengesAgainInTheQuarantine) {
  auto first = put("Inbox/Quarantined", mailFrom("stranger@example.net", "Stranger", "one"));
  auto second = put("Inbox/Quarantined", mailFrom("stranger@example.net", "Stranger", "two"));
  platform::memory::MessageData report = mailFrom("mailer-daemon@example.net");
  // Setting itemClass to a report makes this item something other than mail, so it is not
  // challenged.
  report.itemClass = platform::olReport;
  auto notMail = put("Inbox/Quarantined", report);
  view("Inbox/Quarantined", {first, notMail, second});
  ASSERT_EQ(button("&Challenge").Caption(), "&Challenge");

  button("&Challenge").Execute();

  ASSERT_EQ(store.sentMail().size(), 2u) << "one challenge per selected message";
  for (const auto& sent : store.sentMail()) EXPECT_EQ(sent.to, "stranger@example.net");
  EXPECT_EQ(property(first, "TG Action"), "challenged");
  EXPECT_EQ(property(notMail, "TG Action"), std::nullopt);
  EXPECT_TRUE(tg().oBtnChallenge->Enabled());
}

// Outside the quarantine Scan screens the message into Quarantined without a challenge; with learn
// mode on, quarantined mail is screened in full and stamped "none".
TEST_F(ChallengeCommandTest, ScansOutsideTheQuarantineAndInLearnMode) {
  auto inInbox = put("Inbox", mailFrom("stranger@example.net", "Stranger"));
  view("Inbox", {inInbox});
  button("&Scan").Execute();
  EXPECT_EQ(whereIs(inInbox), "Quarantined");
  EXPECT_TRUE(store.sentMail().empty()) << "manual mode sends no challenge";

  tg().prop_LearnMode = 1;
  auto held = put("Inbox/Quarantined", mailFrom("other@example.net", "Other"));
  view("Inbox/Quarantined", {held});
  button("&Scan").Execute();
  EXPECT_EQ(property(held, "TG Action"), "none") << "screened in full, not challenged";
  EXPECT_TRUE(store.sentMail().empty());
}

// deliverNowCalls counts outbox flushes: none while the Outbox is empty, one once a message waits
// there.
TEST_F(ChallengeCommandTest, FlushesTheOutboxOnlyWhenSomethingWaits) {
  tg().oBtnChallenge_Click();
  EXPECT_EQ(store.deliverNowCalls, 0);
  EXPECT_TRUE(tg().oBtnChallenge->Enabled());

  put("Outbox", mailFrom("me@home.example"));
  tg().oBtnChallenge_Click();
  EXPECT_EQ(store.deliverNowCalls, 1);
}

// A failure reading Item.Class ends the command before any challenge or flush, yet the button is
// still enabled again.
TEST_F(ChallengeCommandTest, TheButtonIsAlwaysEnabledAgain) {
  auto held = put("Inbox/Quarantined", mailFrom("stranger@example.net"));
  put("Outbox", mailFrom("me@home.example"));
  view("Inbox/Quarantined", {held});
  store.failNext("Item.Class", platform::Error(-2147221241, "The item is gone"));
  button("&Challenge").Execute();
  EXPECT_TRUE(tg().oBtnChallenge->Enabled());
  EXPECT_TRUE(store.sentMail().empty());
  EXPECT_EQ(store.deliverNowCalls, 0) << "the error ends the command before the flush";
}

}  // namespace
}  // namespace tollgate
