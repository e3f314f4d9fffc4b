// Learning from Sent: who is approved, and what is left out as no person.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "challenge/learn_sent.h"
#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Help Desk is written to directly in the learning test, so it is expected on TAPPROVED after a
// real run but not after a dry run.
const Party kDesk{"Help Desk", "help@desk.example"};
// Cleo is only ever a Cc recipient in the learning test, which shows that copied people are
// approved like people written to directly.
const Party kCleo{"Cleo Park", "cleo@friend.example"};
constexpr const char* kSentId = "<out.1@home.example>";

// Every sample is sent from kMe with the same subject and body, so a test only names the
// recipients, extra headers and Cc that the case depends on.
TestMail sentTo(std::vector<Party> to, Headers headers = {}, std::vector<Party> cc = {}) {
  return {.from = kMe, .to = std::move(to), .cc = std::move(cc), .subject = "question", .body = "Hi.\r\n",
          .headers = std::move(headers)};
}

// The fixture is parameterised by StoreKind, so each test here runs once against the Memory store
// and once against the Maildir store.
class LearnSentTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // GetParam is only valid inside a parameterised test, so the harness is built in the constructor
  // initialiser for the store kind under test.
  LearnSentTest() : h(GetParam()) {}

  ScreeningHarness h;
};

// Trace of the counts: six messages go into Sent, and the last is 400 days old. That leaves 5 read
// within 365 days, and 5 people approved: desk, cleo, dan, eve and old@past.
TEST_P(LearnSentTest, LearningApprovesPeopleAndCountsWhatNoPersonReads) {
  // With kMe set as the sender address, its appearance in a To line is reported in ownSkipped
  // rather than approved.
  h.tg.prop_SenderAddress = kMe.address;
  h.put(Folder::Sent, sentTo({kDesk, {"", "no-reply@shop.example"}}, {{"Message-ID", kSentId}}));
  h.put(Folder::Sent, sentTo({{"", "no-reply@shop.example"}}, {}, {kCleo}));
  // Dan appears only in a Bcc header, not as a recipient Party, and is still expected to be
  // approved.
  h.put(Folder::Sent, sentTo({kMe, {"", "friends-request@lists.example"}}, {{"Bcc", "Dan <dan@blind.example>"}}));
  // Written to a list: its address is no person, the people copied are.
  h.put(Folder::Sent, sentTo({{"", "friends@lists.example"}}, {{"List-Id", "Friends <friends.lists.example>"}},
                             {{"", "eve@friend.example"}}));
  // No daysOld is given here, so this message counts as recent; old@past is a person and is
  // approved.
  h.put(Folder::Sent, sentTo({{"", "old@past.example"}}, {}));
  // At 400 days old this message falls outside the 365-day window, so older@past is neither read
  // nor approved.
  h.put(Folder::Sent,
        TestMail{.from = kMe, .to = {{"", "older@past.example"}}, .subject = "x", .body = "x\r\n", .daysOld = 400});
  h.tg.cacheTables();

  // A dry run reports the 5 it would approve but writes nothing, as the check on kDesk right after
  // shows.
  const auto dry = learnSent(h.tg, {.days = 365, .dryRun = true});
  EXPECT_EQ(dry.approved, 5);
  EXPECT_FALSE(h.listed("TAPPROVED", kDesk.address));

  const auto learnt = learnSent(h.tg, {.days = 365});
  EXPECT_EQ(learnt.messagesRead, 5);
  EXPECT_EQ(learnt.approved, 5);
  for (const char* person : {"help@desk.example", "cleo@friend.example", "dan@blind.example", "eve@friend.example",
                             "old@past.example"})
    EXPECT_TRUE(h.listed("TAPPROVED", person)) << person;
  for (const char* nobody : {"no-reply@shop.example", "friends-request@lists.example", "friends@lists.example",
                             "older@past.example", kMe.address.c_str()})
    EXPECT_FALSE(h.listed("TAPPROVED", nobody)) << nobody;
  // Exactly three automated addresses are expected, in ascending address order; '-' sorts before
  // '@', so friends-request comes first.
  ASSERT_EQ(learnt.automated.size(), 3u);
  EXPECT_EQ(learnt.automated[0].address, "friends-request@lists.example");
  EXPECT_EQ(learnt.automated[1].address, "friends@lists.example");
  EXPECT_EQ(learnt.automated[1].reason, "list");
  EXPECT_EQ(learnt.automated[2].address, "no-reply@shop.example");
  EXPECT_EQ(learnt.automated[2].messages, 2);
  EXPECT_EQ(learnt.ownSkipped, std::vector<std::string>{kMe.address});

  // A second run finds nobody new.
  EXPECT_EQ(learnSent(h.tg, {}).approved, 0);
}

// Cleo is banned before learning, so only Desk is newly approved, and Cleo stays on TBANNED
// instead of moving to TAPPROVED.
TEST_P(LearnSentTest, LearningLeavesListedAddressesWhereTheyAre) {
  h.listEntry("TBANNED", "cleo@friend.example");
  h.tg.cacheTables();
  h.put(Folder::Sent, sentTo({kCleo, kDesk}));
  EXPECT_EQ(learnSent(h.tg, {}).approved, 1);
  EXPECT_TRUE(h.listed("TBANNED", kCleo.address));
  EXPECT_FALSE(h.listed("TAPPROVED", kCleo.address));
}

// Clearing prop_LastRun makes settleFirstRun treat the start as a first run; the box text quotes
// the window and the number of Sent messages, and is answered Yes.
TEST_P(LearnSentTest, TheFirstRunOffersItWhileNobodyIsApproved) {
  h.put(Folder::Sent, sentTo({kDesk}));
  h.tg.prop_LastRun.clear();
  h.tg.cacheTables();
  h.ui.expectBox(platform::answer::kYes, "approve the people you wrote to in the last 365 days (1 message in Sent)");
  h.tg.settleFirstRun();
  EXPECT_TRUE(h.listed("TAPPROVED", kDesk.address));

  // Someone approved: a later first run (settings made anew) asks nothing.
  h.tg.prop_LastRun.clear();
  h.tg.settleFirstRun();
  // The box count is still 1, so the second first run showed nothing because someone was already
  // approved.
  EXPECT_EQ(h.ui.boxes().size(), 1u);
}

// Each instantiation is named by nameOf(param), so failures read as Memory or Maildir.
INSTANTIATE_TEST_SUITE_P(Stores, LearnSentTest, ::testing::Values(StoreKind::Memory, StoreKind::Maildir),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST(AutomatedAddress, ReasonsAndPeople) {
  // Each case pairs an address with its expected reason, or with nullptr for a person; noreen,
  // bouncer, requests and ann+shop are near-misses that must stay people.
  const std::pair<const char*, const char*> cases[] = {
      {"no-reply@shop.example", "no-reply"},     {"NoReply@shop.example", "no-reply"},
      {"do_not_reply@bank.example", "no-reply"}, {"noreply+t123@svc.example", "no-reply"},
      {"MAILER-DAEMON@mx.example", "mail daemon"}, {"postmaster@mx.example", "mail daemon"},
      {"bounce@news.example", "bounce"},         {"bounces+ann=home.example@list.example", "bounce"},
      {"bounce-1234-ann@mail.example", "bounce"}, {"news+ann=home.example@mail.example", "bounce"},
      {"friends-request@lists.example", "list"}, {"owner-friends@lists.example", "list"},
      {"friends-bounces@lists.example", "list"}, {"ann@example.org", nullptr},
      {"noreen@example.org", nullptr},           {"bouncer@club.example", nullptr},
      {"ann+shop@example.org", nullptr},         {"requests@example.org", nullptr},
  };
  for (const auto& [address, want] : cases) {
    auto got = automatedAddressReason(address);
    if (want)
      EXPECT_EQ(got.value_or("(person)"), want) << address;
    else
      EXPECT_FALSE(got) << address << ": " << *got;
  }
}

}  // namespace
}  // namespace tollgate::testing
