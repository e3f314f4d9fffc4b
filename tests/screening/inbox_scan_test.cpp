// The Inbox pass: rescans every 500 ms, the busy flag, processedIds, the
// first-run question and the LastRun date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using platform::answer::kNo;
using platform::answer::kYes;

TestMail fromSender(int n) {
  const std::string address = "sender" + std::to_string(n) + "@far.example";
  return {.from = Party{"Sender " + std::to_string(n), address}, .to = {kMe}, .subject = "mail " + std::to_string(n),
          .body = "Hello.\r\n"};
}

const TestMail kFriendMail{.from = Party{"Friend", "friend@near.example"}, .to = {kMe}, .subject = "hi"};

class InboxScanTest : public ::testing::Test {
 protected:
  InboxScanTest() {
    h.tg.oInboxItems.object = h.tg.Inbox->Items();
    h.tg.oInboxItems.subscriptions.push_back(
        h.tg.oInboxItems->ItemAdd().subscribe([this](auto item) { h.tg.oInboxItems_ItemAdd(item); }));
    h.listEntry("TAPPROVED", "friend@near.example");
    h.tg.cacheTables();
  }
  void TearDown() override { EXPECT_TRUE(h.ui.exhausted()) << "scripted answers left unused"; }

  std::optional<std::string> statusOf(const std::string& id) { return h.saved(id)->status; }

  ScreeningHarness h{StoreKind::Memory};
};

TEST_F(InboxScanTest, MailArrivingDuringAPassIsScreenedOnceByItsNextScan) {
  std::vector<std::string> ids{h.deliver(fromSender(0)), h.deliver(kFriendMail)};
  // Eight more arrive while the pass waits between scans, each raising
  // ItemAdd while the pass is busy.
  for (int n = 1; n <= 8; ++n) h.loop.postAfter(50 * n, [this, &ids, n] { ids.push_back(h.deliver(fromSender(n))); });

  h.loop.processPending();

  ASSERT_EQ(ids.size(), 10u);
  EXPECT_FALSE(h.tg.bBusy);
  EXPECT_EQ(h.outgoingCount(), 9) << "one challenge per unknown sender";
  for (const auto& id : ids) {
    const auto saved = h.saved(id);
    EXPECT_EQ(saved->status, id == ids[1] ? "approved" : "challenged") << id;
  }
  // Scan 1 screens the first two, scan 2 the eight late ones, scan 3 finds
  // nothing new although the approved message is still unread.
  EXPECT_EQ(h.loop.waits(), 2);
  EXPECT_EQ(h.tg.prop_LastRun, "2026-12-05");
}

// A service's log stays quiet: each screened message is one info line that
// names it, its sender and its stamp, and nothing of its text.
TEST_F(InboxScanTest, EachScreenedMessageIsOneInfoLine) {
  std::vector<std::string> info;
  platform::log::setSink([&](platform::log::Level level, const std::string& line) {
    if (level == platform::log::Level::Info) info.push_back(line);
  });
  const auto stranger = h.deliver(fromSender(1));
  const auto friendly = h.deliver(kFriendMail);
  h.loop.processPending();
  h.tg.processInbox();  // a second pass over the unread approved message, which ends as it was: no line
  platform::log::setSink(nullptr);

  const std::vector<std::string> want = {
      "info: screened " + stranger + " from=sender1@far.example action=\"challenged\"",
      "info: screened " + friendly + " from=friend@near.example action=\"approved\"",
  };
  EXPECT_EQ(info, want);
  for (const auto& line : info) EXPECT_EQ(line.find("mail 1"), std::string::npos) << "a subject in the log: " << line;
}

TEST_F(InboxScanTest, EachPassScreensUnreadMailAgain) {
  const auto id = h.deliver(kFriendMail);
  h.loop.processPending();
  EXPECT_EQ(statusOf(id), "approved");

  h.tg.lists().cache(ContactList::kApproved)->Remove("friend@near.example");
  h.tg.processInbox();
  EXPECT_EQ(statusOf(id), "challenged");
  EXPECT_EQ(h.saved(id)->folder, Folder::Quarantined);
}

// Read mail and meeting requests are never screened. Delivery reports are,
// whatever BounceKeys says (a bounce of a challenge junks held mail); one
// that is about no challenge of ours is left as it was.
TEST_F(InboxScanTest, ReadMailIsNotScreenedAndReportsOfOtherMailAreLeftAsTheyWere) {
  auto readId = h.put(Folder::Inbox, fromSender(1));
  auto read = h.item(Folder::Inbox, readId);
  read.setUnRead(false);
  read.save();
  auto meeting = fromSender(2);
  meeting.kind = TestMail::Kind::Meeting;
  const auto meetingId = h.put(Folder::Inbox, meeting);
  const auto reportId = h.put(Folder::Inbox, {.kind = TestMail::Kind::Report,
                                              .from = Party{"Daemon", "MAILER-DAEMON@x.example"}, .to = {kMe},
                                              .subject = "Undeliverable: x", .headers = {{"Return-Path", "<>"}}});

  for (int keys : {0, 1}) {
    h.tg.prop_BounceKeys = keys;
    h.tg.processedIds.reset();
    EXPECT_TRUE(h.tg.scanUnread()) << "BounceKeys " << keys;
    EXPECT_EQ(h.tg.processedIds->Count(), 1) << "the report alone; BounceKeys " << keys;
    for (const auto& id : {readId, meetingId, reportId}) {
      EXPECT_EQ(statusOf(id), std::nullopt) << id << " BounceKeys " << keys;
      EXPECT_EQ(h.saved(id)->folder, Folder::Inbox) << id;
    }
  }
}

// Mail whose new-mail event was lost on the way is screened by the periodic
// check; unread mail every pass already stamped starts no pass.
TEST_F(InboxScanTest, ThePeriodicCheckScreensMailWhoseEventWasLost) {
  h.tg.startResyncTimer();
  const auto friendly = h.deliver(kFriendMail);
  h.loop.processPending();
  EXPECT_EQ(statusOf(friendly), "approved");
  const auto passEnded = h.tg.lastPassCompleted;
  h.loop.waitMilliseconds(TollgateMain::kResyncIntervalMs);
  EXPECT_EQ(h.tg.lastPassCompleted, passEnded) << "a pass ran for mail already screened";

  const auto lost = h.put(Folder::Inbox, fromSender(1));  // no ItemAdd
  EXPECT_EQ(statusOf(lost), std::nullopt);
  h.loop.waitMilliseconds(TollgateMain::kResyncIntervalMs);
  EXPECT_EQ(statusOf(lost), "challenged");
  EXPECT_EQ(h.saved(lost)->folder, Folder::Quarantined);

  // Screening off, or the first run not yet settled: nothing is screened.
  for (auto change : {+[](TollgateMain& tg) { tg.prop_TollgateOn = 0; }, +[](TollgateMain& tg) { tg.prop_LastRun = ""; }}) {
    h.tg.prop_TollgateOn = 1;
    h.tg.prop_LastRun = "2026-12-01";
    change(h.tg);
    const auto waiting = h.put(Folder::Inbox, fromSender(2));
    h.loop.waitMilliseconds(TollgateMain::kResyncIntervalMs);
    EXPECT_EQ(statusOf(waiting), std::nullopt);
    h.item(Folder::Inbox, waiting).deleteItem();
  }
}

// No leaves the unread mail present then alone for good: later passes
// screen only what came after.
TEST_F(InboxScanTest, FirstRunAnsweredNoLeavesTheBacklogAloneForGood) {
  h.tg.prop_LastRun = "";
  const auto id = h.put(Folder::Inbox, fromSender(1));
  h.ui.expectBox(kNo);

  h.tg.settleFirstRun();

  ASSERT_EQ(h.ui.boxes().size(), 1u);
  const auto& box = h.ui.boxes()[0];
  EXPECT_EQ(box.text, "There are unread emails in your inbox folder.\nShould Tollgate scan these emails?");
  EXPECT_EQ(box.buttons, platform::mb::kYesNo);
  EXPECT_EQ(box.title, "Tollgate First Run..");
  EXPECT_EQ(statusOf(id), "not screened (first run)");
  EXPECT_EQ(h.tg.prop_LastRun, "2026-12-05");

  const auto later = h.put(Folder::Inbox, fromSender(2));
  h.tg.settleFirstRun();  // settled: no second question (an unexpected box fails the test)
  h.tg.processInbox();
  EXPECT_EQ(statusOf(id), "not screened (first run)");
  EXPECT_EQ(h.saved(id)->folder, Folder::Inbox);
  EXPECT_EQ(statusOf(later), "challenged");
}

TEST_F(InboxScanTest, FirstRunAnsweredYesIsAskedOnceAlthoughMailStaysUnread) {
  h.tg.prop_LastRun = "";
  const auto id = h.put(Folder::Inbox, kFriendMail);
  h.ui.expectBox(kYes);

  // Start-up settles the first run, then scans again at once while a scan
  // screened something.
  h.tg.settleFirstRun();
  while (h.tg.scanUnread()) {
  }

  EXPECT_EQ(h.ui.boxes().size(), 1u);
  EXPECT_EQ(statusOf(id), "approved");
}

// Only the start-up asks: under a service nobody could answer a question
// raised by mail arriving later, and a No would leave that mail unscreened.
// An empty Inbox at start-up settles the first run without one.
TEST_F(InboxScanTest, OnlyTheStartUpAsksAndAnEmptyInboxSettlesTheFirstRun) {
  h.tg.prop_LastRun = "";
  const auto early = h.deliver(fromSender(1));
  h.loop.processPending();
  EXPECT_EQ(statusOf(early), "challenged") << "screened without a question";

  h.tg.prop_LastRun = "";
  h.tg.settleFirstRun();  // no unread mail in the Inbox: no question
  EXPECT_EQ(h.tg.prop_LastRun, "2026-12-05");
  EXPECT_TRUE(h.ui.boxes().empty());
}

// The backlog left at the first run is screened when the person asks for
// it; mail that came later, read mail and the pending digest are not
// touched.
TEST_F(InboxScanTest, TheBacklogLeftAtTheFirstRunIsScreenedOnRequest) {
  h.tg.prop_LastRun = "";
  const auto stranger = h.put(Folder::Inbox, fromSender(1));
  const auto friendly = h.put(Folder::Inbox, kFriendMail);
  h.ui.expectBox(kNo);
  h.tg.settleFirstRun();
  const auto later = h.put(Folder::Inbox, fromSender(2));

  EXPECT_EQ(h.tg.screenBacklog(), 2);

  EXPECT_EQ(statusOf(stranger), "challenged");
  EXPECT_EQ(h.saved(stranger)->folder, Folder::Quarantined);
  EXPECT_EQ(statusOf(friendly), "approved");
  EXPECT_EQ(statusOf(later), std::nullopt) << "not part of the backlog";
  EXPECT_EQ(h.tg.screenBacklog(), 0) << "screened once";
}

TEST_F(InboxScanTest, QuietInboxCostsOneScan) {
  h.tg.processInbox();
  EXPECT_EQ(h.loop.waits(), 0);
  EXPECT_FALSE(h.tg.bBusy);
  EXPECT_EQ(h.tg.prop_LastRun, "2026-12-05");
}

TEST_F(InboxScanTest, UnreadableEntryIdIsScreenedOncePerPass) {
  h.put(Folder::Inbox, kFriendMail);
  h.memoryStore()->failNext("Item.EntryID", platform::Error(-1, "store busy"), -1);

  h.tg.processInbox();

  h.memoryStore()->clearFaults();
  EXPECT_EQ(h.loop.waits(), 1) << "the second scan must find it screened";
}

// A stop asked for during a pass ends it at the next message: what is left
// stays unread, unstamped, for the next start.
TEST_F(InboxScanTest, StopEndsThePassBetweenMessages) {
  const auto first = h.deliver(fromSender(1));
  std::string later;
  h.loop.postAfter(50, [&] {
    later = h.deliver(fromSender(2));
    h.loop.requestStop();
  });
  h.loop.processPending();

  EXPECT_EQ(statusOf(first), "challenged");
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(statusOf(later), std::nullopt);
  EXPECT_TRUE(h.saved(later)->unread);
  EXPECT_EQ(h.saved(later)->folder, Folder::Inbox);
  EXPECT_FALSE(h.tg.bBusy);
}

}  // namespace
}  // namespace tollgate::testing
