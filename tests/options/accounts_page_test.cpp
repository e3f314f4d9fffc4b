// The Accounts page of the options dialog: the three contact lists shown,
// moved, removed, added and edited straight in a real database.
#include "options/contact_editor.h"
#include "options/options_fixture.h"

namespace tollgate {
namespace {

namespace answer = platform::answer;

class AccountsPageTest : public OptionsFixture {
 protected:
  // Selects the items of the current list page whose email part is listed.
  static void select(dlgTGOptions& d, std::initializer_list<std::string> emails) {
    // Selects by prefix: rfind at 0 only matches at the start, and the trailing tab stops one
    // address from selecting a longer one that begins with it. Selection adds to what is already
    // selected.
    ListBox& list = d.lstContacts(d.currentListIndex);
    for (int i = 0; i < list.listCount(); ++i)
      for (const auto& email : emails)
        if (list.items[i].text.rfind(email + "\t", 0) == 0) list.setSelected(i, true);
  }
  // Plays the contact editor: fills its boxes and presses OK.
  void editorAnswers(const std::string& email, const std::string& description) {
    // Queues a handler for the next dlgEditNew; it must be set before the click that opens the
    // editor.
    onModal<dlgEditNew>("dlgEditNew", [=](dlgEditNew& e) {
      e.txtEmail.setText(email);
      e.txtDescription.setText(description);
      e.OKButton.click();
    });
  }
};

TEST_F(AccountsPageTest, ListsShowEntriesAndButtonsFollowTheSelection) {
  insert("TAPPROVED", "ann@example.org", "Ann");
  insert("TAPPROVED", "@example.com", "");
  insert("TBANNED", "spam@example.net", "Spammer");
  // Entries show as "email\tdescription" with one tab stop at 120.
  openOptions([&](dlgTGOptions& d) {
    const ListBox& approved = d.lstContacts(0);
    ASSERT_EQ(approved.listCount(), 2);
    EXPECT_EQ(approved.items[0].text, "ann@example.org\tAnn");
    EXPECT_EQ(approved.tabStops, std::vector<int>{120});

    struct Case {
      int page;
      int selected;
      bool approve, ban, bulk, remove, edit;
    };
    // Page 0 is Approved and page 1 is Banned. With nothing selected, only New is on. Edit needs
    // exactly one selection. The button that moves entries to the page's own list stays off.
    for (const Case& c : {Case{0, 0, false, false, false, false, false}, Case{0, 1, false, true, true, true, true},
                          Case{0, 2, false, true, true, true, false}, Case{1, 1, true, false, true, true, true}}) {
      SCOPED_TRACE("page " + std::to_string(c.page) + ", " + std::to_string(c.selected) + " selected");
      // Tab indices are one above the list page numbers.
      d.tabCtrl.select(c.page + 1);
      for (int i = 0; i < c.selected; ++i) d.lstContacts(c.page).setSelected(i, true);
      EXPECT_EQ(d.btnApprove(c.page).enabled, c.approve);
      EXPECT_EQ(d.btnBan(c.page).enabled, c.ban);
      EXPECT_EQ(d.btnBulk(c.page).enabled, c.bulk);
      EXPECT_EQ(d.btnRemove(c.page).enabled, c.remove);
      EXPECT_EQ(d.btnEdit(c.page).enabled, c.edit);
      EXPECT_TRUE(d.btnNew(c.page).enabled);
      // Selections are cleared directly, so each case counts from zero.
      for (auto& item : d.lstContacts(c.page).items) item.selected = false;
    }
    EXPECT_EQ(d.lstContacts(1).items[0].text, "spam@example.net\tSpammer");
    d.cmdOK.click();
  });
}

// "!lottery" is selected but not counted: the question says 2. Only addresses and domain entries
// move; the domain's empty description arrives as "(description)".
TEST_F(AccountsPageTest, MovingLeavesBannedWordsWhereTheyAre) {
  insert("TBANNED", "ann@example.org", "Ann");
  insert("TBANNED", "@example.com", "");
  insert("TBANNED", "!lottery", "Lottery");
  openOptions([&](dlgTGOptions& d) {
    d.tabCtrl.select(2);
    select(d, {"ann@example.org", "@example.com", "!lottery"});
    ui->expectBox(answer::kYes, "Do you really want to approve [ 2 ] contact(s)?");
    d.btnApprove(1).click();
    ASSERT_EQ(d.lstContacts(1).listCount(), 1);
    EXPECT_FALSE(d.btnApprove(1).enabled) << "nothing is selected after the refill";
    d.cmdOK.click();
  });
  EXPECT_EQ(rows("TBANNED"), (Rows{{"!lottery", "Lottery"}}));
  EXPECT_EQ(rows("TAPPROVED"), (Rows{{"ann@example.org", "Ann"}, {"@example.com", "(description)"}}));
}

// Approved already holds Ann's address in other case, so her banned entry stays put. Bob's still
// moves, and the question counts both.
TEST_F(AccountsPageTest, AMoveTheTargetRefusesKeepsTheEntryInItsSource) {
  insert("TAPPROVED", "Ann@Example.org", "Ann at work");
  insert("TBANNED", "ann@example.org", "Ann");
  insert("TBANNED", "bob@example.org", "Bob's");
  openOptions([&](dlgTGOptions& d) {
    d.tabCtrl.select(2);
    select(d, {"ann@example.org", "bob@example.org"});
    ui->expectBox(answer::kYes, "[ 2 ]");
    d.btnApprove(1).click();
    d.cmdOK.click();
  });
  EXPECT_EQ(rows("TBANNED"), (Rows{{"ann@example.org", "Ann"}}));
  EXPECT_EQ(rows("TAPPROVED"), (Rows{{"Ann@Example.org", "Ann at work"}, {"bob@example.org", "Bob's"}}));
}

// With only "!lottery" selected, Bulk just reports and moves nothing. Its selection stays, so
// Remove later counts 2. A No changes nothing; TGROUP staying empty shows the refused bulk move.
TEST_F(AccountsPageTest, MovesAndRemovalsNeedAYes) {
  insert("TBANNED", "!lottery", "Lottery");
  insert("TBANNED", "spam@example.net", "Spammer");
  openOptions([&](dlgTGOptions& d) {
    d.tabCtrl.select(2);
    select(d, {"!lottery"});
    ui->expectBox(answer::kOk, "Only email addresses and domain contacts can be moved. None were selected.");
    d.btnBulk(1).click();

    select(d, {"spam@example.net"});
    ui->expectBox(answer::kNo, "Do you really want to bulk approve [ 1 ] contact(s)?");
    d.btnBulk(1).click();
    ui->expectBox(answer::kNo, "Do you really want to delete [ 2 ] item(s)?");
    d.btnRemove(1).click();
    ui->expectBox(answer::kYes, "Do you really want to delete [ 2 ] item(s)?");
    d.btnRemove(1).click();
    EXPECT_EQ(d.lstContacts(1).listCount(), 0);
    d.cmdOK.click();
  });
  EXPECT_TRUE(rows("TBANNED").empty());
  EXPECT_TRUE(rows("TGROUP").empty());
}

TEST_F(AccountsPageTest, NewEntriesAreRefusedWhenAnotherListHasThem) {
  insert("TGROUP", "list@example.org", "A list");
  openOptions([&](dlgTGOptions& d) {
    editorAnswers("LIST@example.org", "Mine");
    ui->expectBox(answer::kOk);
    d.btnNew(0).click();
    editorAnswers("obrien@example.org", "O'Brien");
    d.btnNew(0).click();
    EXPECT_EQ(d.lstContacts(0).items.at(0).text, "obrien@example.org\tO'Brien");
    d.cmdOK.click();
  });
  // Only one box was shown, so the second add raised no question.
  EXPECT_EQ(boxTexts(),
            std::vector<std::string>{"Can't do! Email [ LIST@example.org ] is already defined in [ Bulk ]"});
  EXPECT_EQ(rows("TAPPROVED"), (Rows{{"obrien@example.org", "O'Brien"}}));
}

// The editor opens filled from the selected entry. Changing the address to one on Banned is
// refused and leaves both rows as they were.
TEST_F(AccountsPageTest, EditingChangesTheEntryUnlessTheNewAddressIsOnAnotherList) {
  insert("TAPPROVED", "ann@example.org", "Ann");
  insert("TBANNED", "spam@example.net", "Spammer");
  openOptions([&](dlgTGOptions& d) {
    select(d, {"ann@example.org"});
    onModal<dlgEditNew>("dlgEditNew", [](dlgEditNew& e) {
      EXPECT_EQ(e.txtEmail.text, "ann@example.org");
      EXPECT_EQ(e.txtDescription.text, "Ann");
      e.txtEmail.setText("spam@example.net");
      e.OKButton.click();
    });
    ui->expectBox(answer::kOk, "Can't do! Email [ spam@example.net ] is already defined in [ Banned ]");
    d.btnEdit(0).click();

    select(d, {"ann@example.org"});
    editorAnswers("ann@example.com", "Ann, new job");
    d.btnEdit(0).click();
    // A cleared description leaves the stored name as it is.
    d.saveEntry(true, "ann@example.com", "ann@example.co", "");
    d.cmdOK.click();
  });
  // The row holds the last address with the description from the edit before it.
  EXPECT_EQ(rows("TAPPROVED"), (Rows{{"ann@example.co", "Ann, new job"}}));
  EXPECT_EQ(rows("TBANNED"), (Rows{{"spam@example.net", "Spammer"}}));
}

TEST_F(AccountsPageTest, WithoutADatabaseTheListSaysSo) {
  // Closing the lists before the dialog opens makes the page report the missing connection once
  // and show nothing.
  tg.lists().close();
  ui->expectBox(answer::kOk, "Database connection doesn't exist");
  openOptions([&](dlgTGOptions& d) {
    EXPECT_EQ(d.lstContacts(0).listCount(), 0);
    d.cmdOK.click();
  });
  EXPECT_EQ(ui->boxes().size(), 1u);
}

}  // namespace
}  // namespace tollgate
