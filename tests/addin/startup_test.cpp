// Start-up and shut-down of the add-in, driven through its designer as the
// mail client drives it.
#include <gtest/gtest.h>

#include "addin/addin_host.h"
#include "core/product.h"
#include "diag/stack.h"
#include "platform/ui.h"
#include "support/error_of.h"

namespace tollgate {
namespace {

using platform::answer::kOk;

// StartupTest adds nothing to AddinHost: each test works through the fixture's store, clock, ui,
// explorer and designer, runs start-up with connect() and shut-down with disconnect().
class StartupTest : public AddinHost {};

TEST_F(StartupTest, StartsInOrderAndScreensWithTheLoadedLists) {
  // Screening this mail at start-up needs the settings (database path and
  // switch), the database, the caches and the folders, in that order.
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  // Both messages are delivered before connect(), so they sit in the Inbox and are only screened
  // if start-up screens waiting mail once the approved row added above has been loaded.
  auto friendly = store.deliver(mailFrom("friend@example.org", "Friend"));
  auto unknown = store.deliver(mailFrom("stranger@example.net", "Stranger"));
  auto start = clock->now();

  connect();

  EXPECT_TRUE(tg().bInitialized);
  EXPECT_EQ(property(friendly, "TG Action"), "approved");
  EXPECT_EQ(whereIs(friendly), "Inbox");
  EXPECT_EQ(whereIs(unknown), "Quarantined");
  // The unknown sender is also recorded among the held senders, not only moved to Quarantined.
  EXPECT_TRUE(tg().lists().heldSenders()->Exists("stranger@example.net"));
  // Start-up creates the Prescreened subfolder under the Inbox when it is missing.
  EXPECT_EQ(folder("Inbox/Prescreened")->Name(), "Prescreened");
  // The splash came and went, with the two-second pause in between.
  EXPECT_EQ(ui.modelessForms(), std::vector<std::string>{"frmSplash"});
  // The splash pointer is cleared once the splash has closed.
  EXPECT_EQ(tg().splash, nullptr);
  // The pause is measured on the fixture clock, from just before connect() to its return.
  EXPECT_GE(clock->now() - start, std::chrono::milliseconds(2000));
  // No message box was raised during this start-up.
  EXPECT_TRUE(ui.boxes().empty());
}

// The pause keeps the splash in sight; a host without a window (the
// command-line program, the service) has nothing to show and starts at once.
TEST_F(StartupTest, PausesOnlyWhereTheSplashIsSeen) {
  struct Case {
    const char* name;
    bool headless;
    bool pauses;
  };
  // Each case runs a full connect() and disconnect(), so the second case starts from a shut-down
  // add-in.
  for (const Case c : {Case{"window", false, true}, Case{"no window", true, false}}) {
    SCOPED_TRACE(c.name);
    ui.setHeadless(c.headless);
    // A fresh unknown message on every pass shows that screening happens whether or not the splash
    // is shown.
    auto unknown = store.deliver(mailFrom("stranger@example.net", "Stranger"));
    auto start = clock->now();

    connect();

    // Comparing the boolean against pauses checks both directions: the window host must wait at
    // least 2000 ms and the headless host must not.
    EXPECT_EQ(clock->now() - start >= std::chrono::milliseconds(2000), c.pauses);
    EXPECT_EQ(whereIs(unknown), "Quarantined");
    disconnect();
  }
}

// The first run is settled by the start-up alone, and saved at once: a
// service that is killed, or never stopped, must not ask again or leave the
// mail of later days unscreened.
TEST_F(StartupTest, TheFirstRunIsSettledAtStartUpAndSavedAtOnce) {
  // The LastRun value that connect() is expected to write is the date three days before the
  // clock's today.
  const std::string passDate = platform::formatDate(clock->today() - std::chrono::days(3));
  struct Case {
    const char* name;
    bool unreadWaiting;
  };
  for (const Case c : {Case{"empty Inbox", false}, Case{"unread mail waiting", true}}) {
    SCOPED_TRACE(c.name);
    // LastRun is cleared on every pass, so each connect() is a first run.
    setSetting("LastRun", "");
    std::shared_ptr<platform::MailItem> waiting;
    if (c.unreadWaiting) {
      waiting = put("Inbox", mailFrom("old@example.net", "Old"));
      // Answering No to the scan question leaves the waiting mail unscreened and marked as such.
      ui.expectBox(platform::answer::kNo, "Should Tollgate scan these emails?");
    }

    connect();

    // Checked straight after connect() and before disconnect(), so the date must have been stored
    // during start-up itself.
    EXPECT_EQ(storedText("LastRun"), passDate) << "saved before the host stops";
    if (waiting) EXPECT_EQ(property(waiting, "TG Action"), "not screened (first run)");
    auto arriving = store.deliver(mailFrom("stranger@example.net", "Stranger"));
    // Waiting on the loop gives the arrival handler 2000 ms to screen the new mail.
    loop->waitMilliseconds(2000);
    EXPECT_EQ(whereIs(arriving), "Quarantined") << "new mail is screened without a question";
    disconnect();
    EXPECT_TRUE(ui.exhausted());
  }
}

TEST_F(StartupTest, BuildsTheToolbarWithSixButtonsInOrder) {
  connect();

  auto bar = toolbar();
  ASSERT_NE(bar, nullptr);
  // The bar is temporary while its buttons are not.
  EXPECT_TRUE(bar->Temporary());
  EXPECT_TRUE(bar->Visible());
  struct Want {
    const char* caption;
    const char* tooltip;
    int faceId;
    bool beginGroup;
  };
  // Expected buttons in bar order; Controls() is indexed from 1, hence At(i + 1) below.
  const Want want[] = {
      {"&Options...", "Set Tollgate Options", 329, false},
      {"&Approve", "Approve sender(s) \rfor selected email(s)", 322, true},
      {"Approve &Domain", "Approve all sender(s)\rfrom this domain", 324, false},
      {"&Ban", "Ban sender(s) \rfor selected email(s)", 323, false},
      {"Ban Do&main", "Ban all senders \rfrom a domain", 348, false},
      {"&Challenge", "Challenge or scan selected email sender(s)", 349, true},
  };
  // ASSERT stops the test before the loop could index past a shorter bar.
  ASSERT_EQ(bar->Controls().Count(), 6);
  for (int i = 0; i < 6; ++i) {
    auto b = bar->Controls().At(i + 1);
    SCOPED_TRACE(want[i].caption);
    EXPECT_EQ(b->Caption(), want[i].caption);
    EXPECT_EQ(b->TooltipText(), want[i].tooltip);
    EXPECT_EQ(b->FaceId(), want[i].faceId);
    EXPECT_EQ(b->BeginGroup(), want[i].beginGroup);
    EXPECT_EQ(b->Style(), platform::kButtonIconAndCaption);
    // All six buttons share one OnAction string.
    EXPECT_EQ(b->OnAction(), "<!Tollgate.dsnTollgate>");
    EXPECT_TRUE(b->Visible());
    EXPECT_FALSE(b->Temporary());
    // Start-up ends by enabling every button; nothing is selected yet.
    EXPECT_TRUE(b->Enabled());
  }
}

TEST_F(StartupTest, RemindsOnlyWhileTheDefaultCodewordIsInUse) {
  struct Case {
    const char* codeword;
    bool reminded;
  };
  // The match ignores case but not surrounding spaces: a trailing space gives no reminder.
  for (auto c : {Case{"PUT_CODEWORDS", true}, Case{"put_codewords", true}, Case{"PUT_CODEWORDS ", false}}) {
    SCOPED_TRACE(c.codeword);
    setSetting("Codeword", c.codeword);
    if (c.reminded)
      ui.expectBox(kOk, "Please change default challenge codeword. (hint: click 'Options..' > 'Challenge' tab)");
    connect();
    disconnect();
    // Exactly one box when reminded and none otherwise.
    EXPECT_EQ(ui.boxes().size(), c.reminded ? 1u : 0u);
    if (c.reminded) {
      EXPECT_EQ(ui.boxes()[0].buttons, platform::mb::kOkOnly);
      EXPECT_EQ(ui.boxes()[0].title, "Tollgate");
    }
    // ui.clear() drops the recorded boxes so the next pass counts from zero.
    ui.clear();
  }
}

TEST_F(StartupTest, LearnModeAndActiveTemplatesStartOver) {
  setSetting("LearnMode", 1u);
  setSetting("ActiveLO", 3u);
  setSetting("ActiveHI", 4u);
  // NoSignature is stored as text while the other three are numbers.
  setSetting("NoSignature", "1");
  connect();
  EXPECT_EQ(tg().prop_LearnMode, 0);
  EXPECT_EQ(tg().prop_ActiveLO, 0);
  EXPECT_EQ(tg().prop_ActiveHI, 0);
  EXPECT_EQ(tg().prop_noSignature, 1) << "loaded after step 1 reset it";
  disconnect();
  // The reset learn mode is written back at shut-down.
  EXPECT_EQ(storedNumber("LearnMode"), 0u);
}

TEST_F(StartupTest, UpdateCheckRunsOnlyWhenSwitchedOn) {
  connect();
  disconnect();
  // Without CheckForUpdates the first start-up makes no request at all.
  EXPECT_TRUE(http->requests.empty()) << "no network at start-up";

  setSetting("CheckForUpdates", 1u);
  // The number before the comma is the release compared with this build, which VersionTexts shows
  // as 2.8.4.
  http->reply.body = "285,a newer release";
  // The handler closes the upgrade form as the host would, so the modal call returns and connect()
  // can finish.
  ui.onModal("frmUpgradePatch", [](platform::Form& form) { form.closedByHost(); });
  connect();
  ASSERT_EQ(http->requests.size(), 1u);
  EXPECT_EQ(http->requests[0].host, product::kWebHost);
  EXPECT_EQ(http->requests[0].path, "/vck/o2007.txt");
  EXPECT_EQ(ui.modalForms(), std::vector<std::string>{"frmUpgradePatch"}) << "285 is newer than 284";
  // Start-up still completes after the upgrade form has shown.
  EXPECT_TRUE(tg().bInitialized);
}

TEST_F(StartupTest, WithoutTheMailUtilitiesLoadsButStaysIdle) {
  store.utilitiesAvailable = false;
  ui.expectBox(kOk, "Tollgate was not installed properly. Cannot connect to MAPI32");
  connect();

  // Without the mail utilities screening is switched off, yet the toolbar is still built with all
  // six buttons.
  EXPECT_EQ(tg().prop_TollgateOn, 0);
  EXPECT_EQ(toolbar()->Controls().Count(), 6);
  auto arriving = store.deliver(mailFrom("stranger@example.net"));
  loop->waitMilliseconds(2000);
  EXPECT_EQ(whereIs(arriving), "Inbox");
  disconnect();
  // The switched-off state is saved at disconnect, so it carries over to the next start.
  EXPECT_EQ(storedNumber("TGateOn"), 0u) << "screening stays off after the next start";
}

TEST_F(StartupTest, ShutdownSavesGeometryAndLetsEverythingGo) {
  connect();
  auto bar = toolbar();
  // Floating at top 200, left 300 with row 2; shut-down must store all four values.
  bar->SetPosition(platform::kBarFloating);
  bar->SetTop(200);
  bar->SetLeft(300);
  bar->SetRowIndex(2);
  // A day passes, so the LastRun written at shut-down differs from the start-up date.
  clock->advance(std::chrono::hours(24));
  // Keeps the Approve button's click event so the test can check after disconnect() that nobody is
  // subscribed any more.
  auto& clicks = button("&Approve").Click();

  disconnect();

  // Floating is stored as 4, the same code the toolbar test restores as floating.
  EXPECT_EQ(storedNumber("tbP"), 4u);
  EXPECT_EQ(storedNumber("tbIdx"), 2u);
  EXPECT_EQ(storedNumber("tbT"), 200u);
  EXPECT_EQ(storedNumber("tbL"), 300u);
  EXPECT_EQ(storedText("LastRun"), platform::formatDate(clock->today()));
  EXPECT_EQ(clicks.subscriberCount(), 0u);
  EXPECT_EQ(explorer->SelectionChange().subscriberCount(), 0u);
  EXPECT_EQ(explorer->Close().subscriberCount(), 0u);
  // The bar stays for the mail client to discard.
  EXPECT_NE(toolbar(), nullptr);
  // New mail is no longer screened.
  auto arriving = store.deliver(mailFrom("stranger@example.net"));
  loop->waitMilliseconds(2000);
  EXPECT_EQ(whereIs(arriving), "Inbox");
}

TEST_F(StartupTest, DeletesExpiredQuarantineAtShutdownWhenAsked) {
  folder("Inbox")->AddFolder("Quarantined");
  auto expired = put("Inbox/Quarantined", mailFrom("old@example.net"));
  // Expiry an hour in the past; Save() keeps it on the stored item before start-up reads it.
  expired->SetExpiryTime(clock->now() - std::chrono::hours(1));
  expired->Save();
  connect();
  disconnect();
  // At shut-down the expired held mail goes to Deleted Items with the action "expired".
  EXPECT_EQ(whereIs(expired), "Deleted Items");
  EXPECT_EQ(property(expired, "TG Action"), "expired");
}

TEST_F(StartupTest, ClosingTheWatchedWindowWhileAnotherIsOpenDoesNotShutDown) {
  connect();
  // The second window keeps an explorer open when the watched one closes.
  auto second = store.openExplorer(folder("Inbox"));
  store.closeExplorer(explorer);
  ASSERT_NE(designer->oTollgate, nullptr);
  EXPECT_FALSE(designer->closed());
  // The closed window is no longer watched, while the add-in itself stays loaded.
  EXPECT_FALSE(tg().oActiveExplorer);
  disconnect();
  // tbP is written only by shut-down, so its presence shows that the host's disconnect() did the
  // shutting down.
  EXPECT_TRUE(storedNumber("tbP").has_value()) << "the host's disconnection shut down";
}

TEST_F(StartupTest, ClosingTheLastWindowShutsDownOnce) {
  connect();
  store.closeExplorer(explorer);
  EXPECT_TRUE(designer->closed());
  EXPECT_EQ(designer->oTollgate, nullptr);
  EXPECT_TRUE(storedNumber("tbP").has_value());

  // A later disconnection does not shut down a second time.
  setSetting("tbP", 77u);
  disconnect();
  // 77 surviving proves the second disconnect() wrote no geometry.
  EXPECT_EQ(storedNumber("tbP"), 77u);
}

TEST_F(StartupTest, AWindowCountThatCannotBeReadShutsDownAsTheLastWindowWould) {
  connect();
  auto second = store.openExplorer(folder("Inbox"));
  // The next read of the window count fails once, so the close below cannot learn that a second
  // window is open.
  store.failNext("Application.ExplorersCount", platform::Error(platform::errors::kMailStore, "client busy"));
  store.closeExplorer(explorer);
  EXPECT_TRUE(designer->closed());
  EXPECT_EQ(designer->oTollgate, nullptr);
  EXPECT_TRUE(storedNumber("tbP").has_value());
}

TEST_F(StartupTest, WithoutAnExplorerWindowStartsWithoutToolbar) {
  // The fixture's only explorer is closed before start-up, so there is no window to build a bar
  // on.
  store.closeExplorer(explorer);
  connect();
  EXPECT_TRUE(tg().bInitialized);
  EXPECT_FALSE(tg().oToolbar);
  EXPECT_FALSE(tg().oBtnOptions);
  // Both calls run with no toolbar and no buttons; the test passes as long as they return without
  // fault.
  tg().EnableButtons(true);
  tg().oActiveExplorer_SelectionChange();
}

TEST_F(StartupTest, ReconnectingAddsASecondSetOfButtonsToTheSameBar) {
  connect();
  disconnect();
  connect();
  ASSERT_NE(toolbar(), nullptr);
  // Reconnecting reuses the one command bar and appends a second set of six buttons, twelve in
  // all.
  EXPECT_EQ(explorer->CommandBars()->Count(), 1);
  EXPECT_EQ(toolbar()->Controls().Count(), 12);
}

TEST_F(StartupTest, VersionTexts) {
  connect();
  EXPECT_EQ(tg().getVersionString(), "Release 2.8.4 for Microsoft Outlook 2007");
  EXPECT_EQ(tg().getName(), "Tollgate Addin");
  EXPECT_EQ(tg().CheckOLVersion().text(), "2002");
}

TEST_F(StartupTest, TheVersionProbeWithoutAHeldClientAsksForTheRunningOne) {
  // Built straight from env without connect(), this instance holds no mail client, so the version
  // probe fails with kCannotCreateObject.
  TollgateMain unconnected(env);
  EXPECT_EQ(errorOf([&] { unconnected.CheckOLVersion(); }).number(), platform::errors::kCannotCreateObject);

  // A copy of env whose mailClient factory returns the store's running application.
  auto withClient = env;
  withClient.mailClient = [&] { return store.application(); };
  TollgateMain probing(withClient);
  EXPECT_EQ(probing.CheckOLVersion().text(), "2002");
  // The probe makes an item and deletes it, leaving exactly one item in Deleted Items.
  EXPECT_EQ(folder("Deleted Items")->Items()->Count(), 1) << "the probe item is deleted";
}

}  // namespace
}  // namespace tollgate
