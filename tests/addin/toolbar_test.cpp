// The toolbar: where it is placed, and how its buttons follow the explorer's
// selection and folder.
#include <gtest/gtest.h>

#include "addin/addin_host.h"
#include "options/options_dialog.h"

namespace tollgate {
namespace {

class ToolbarTest : public AddinHost {
 protected:
  // Enabled states of Approve, Approve Domain, Ban, Ban Domain, Challenge.
  std::vector<bool> commandStates() {
    std::vector<bool> states;
    for (auto* member : {&tg().oBtnApprove, &tg().oBtnApproveDomain, &tg().oBtnBan, &tg().oBtnBanDomain,
                         &tg().oBtnChallenge})
      states.push_back((*member)->Enabled());
    return states;
  }
  std::vector<std::shared_ptr<platform::Item>> messages(const std::string& path, int n) {
    std::vector<std::shared_ptr<platform::Item>> out;
    for (int i = 0; i < n; ++i) out.push_back(put(path, mailFrom("someone@example.net")));
    return out;
  }
};

TEST_F(ToolbarTest, RestoresTheSavedGeometryByDockPosition) {
  struct Case {
    std::uint32_t position, index, top, left;
    int wantPosition, wantRow, wantTop, wantLeft;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1, 0, 0, 0},          // nothing saved: the bar keeps the top dock
      {0, 3, 40, 50, 0, 3, 40, 0},       // left dock: row and top
      {2, 1, 40, 50, 2, 1, 40, 0},       // right dock: row and top
      {1, 2, 40, 50, 1, 2, 0, 50},       // top dock: row and left
      {3, 1, 40, 50, 3, 1, 0, 50},       // bottom dock: row and left
      {4, 9, 200, 300, 4, 0, 200, 300},  // floating: top and left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    store.closeExplorer(explorer);  // a fresh window each time
    explorer = store.openExplorer(folder("Inbox"));
    setSetting("tbP", c.position);
    setSetting("tbIdx", c.index);
    setSetting("tbT", c.top);
    setSetting("tbL", c.left);
    connect();
    auto bar = toolbar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Position(), c.wantPosition);
    EXPECT_EQ(bar->RowIndex(), c.wantRow);
    EXPECT_EQ(bar->Top(), c.wantTop);
    EXPECT_EQ(bar->Left(), c.wantLeft);
    EXPECT_TRUE(bar->Visible());
    disconnect();
  }
}

TEST_F(ToolbarTest, ButtonsFollowTheSelection) {
  connect();
  struct Case {
    int selected;
    std::vector<bool> want;  // Approve, Approve Domain, Ban, Ban Domain, Challenge
  };
  for (const auto& c : {Case{1, {true, true, true, true, true}}, Case{2, {true, false, true, false, true}},
                        Case{0, {false, false, false, false, false}}}) {
    SCOPED_TRACE(c.selected);
    explorer->select(messages("Inbox", c.selected));
    EXPECT_EQ(commandStates(), c.want);
    EXPECT_TRUE(tg().oBtnOptions->Enabled());
  }

  tg().prop_TollgateOn = 0;
  explorer->select(messages("Inbox", 1));
  EXPECT_EQ(commandStates(), std::vector<bool>(5, false));
  EXPECT_TRUE(tg().oBtnOptions->Enabled());
}

TEST_F(ToolbarTest, ChallengeCaptionFollowsTheFolderAndLearnMode) {
  connect();
  struct Case {
    const char* folder;
    int learnMode;
    const char* caption;
  };
  for (auto c : {Case{"Inbox/Quarantined", 0, "&Challenge"}, Case{"Inbox", 0, "&Scan"},
                 Case{"Inbox/Prescreened", 0, "&Scan"}, Case{"Inbox/Quarantined", 1, "&Scan"}}) {
    SCOPED_TRACE(std::string(c.folder) + " learn " + std::to_string(c.learnMode));
    tg().prop_LearnMode = static_cast<std::uint8_t>(c.learnMode);
    explorer->showFolder(folder(c.folder));
    EXPECT_EQ(tg().oBtnChallenge->Caption(), c.caption);
  }
}

TEST_F(ToolbarTest, NothingFollowsBeforeStartupHasFinished) {
  connect();
  tg().bInitialized = false;
  tg().EnableButtons(false);
  tg().EnableButtons(true);
  explorer->select(messages("Inbox", 1));
  EXPECT_EQ(commandStates(), std::vector<bool>(5, false));
  EXPECT_FALSE(tg().oBtnOptions->Enabled());
}

TEST_F(ToolbarTest, AFailureWhileFollowingIsReported) {
  connect();
  store.failNext("Explorer.Selection", platform::Error(-2147221241, "The window is gone"));
  ui.expectBox(platform::answer::kOk, "Error [-2147221241] Description [ The window is gone ]");
  explorer->select(messages("Inbox", 1));
  EXPECT_EQ(ui.boxes().back().icon, platform::mb::kCritical);
}

TEST_F(ToolbarTest, OptionsReattachesAClosedExplorer) {
  // The second window is the active one at start, so the add-in watches it.
  auto second = store.openExplorer(folder("Inbox"));
  connect();
  store.closeExplorer(second);
  ASSERT_FALSE(tg().oActiveExplorer);
  explorer->select({});
  EXPECT_TRUE(tg().oBtnApprove->Enabled()) << "not following the remaining window";

  ui.onModal("dlgTGOptions", [](platform::Form& form) { dynamic_cast<dlgTGOptions&>(form).cmdCancel.click(); });
  tg().oBtnOptions_Click();

  EXPECT_TRUE(tg().oActiveExplorer);
  EXPECT_FALSE(tg().oBtnApprove->Enabled()) << "refreshed at once";
  explorer->select(messages("Inbox", 1));
  EXPECT_TRUE(tg().oBtnApprove->Enabled());
}

TEST_F(ToolbarTest, OptionsReloadsListsSavesSettingsAndRescreens) {
  connect();
  auto held = put("Inbox/Quarantined", mailFrom("friend@example.org", "Friend"));
  // While the dialog is open the person's list gains the sender and a setting changes.
  ui.onModal("dlgTGOptions", [&](platform::Form& form) {
    addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
    tg().prop_AutoChallenge = 1;
    dynamic_cast<dlgTGOptions&>(form).cmdCancel.click();
  });
  clock->advance(std::chrono::hours(48));
  button("&Options...").Execute();

  EXPECT_EQ(ui.modalForms(), std::vector<std::string>{"dlgTGOptions"});
  EXPECT_TRUE(tg().lists().cache(ContactList::kApproved)->Exists("friend@example.org"));
  EXPECT_EQ(whereIs(held), "Inbox");
  EXPECT_EQ(storedNumber("AutoChallenge"), 1u);
  EXPECT_EQ(storedText("LastRun"), platform::formatDate(clock->today()));
}

}  // namespace
}  // namespace tollgate
