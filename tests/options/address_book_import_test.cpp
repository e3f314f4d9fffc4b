// The address book import of the options dialog: the contacts folder of the
// memory store (and one vCard tree of the Maildir store) into the Approved
// list of a real database.
#include <fstream>

#include "options/options_fixture.h"
#include "platform/maildir/maildir_store.h"
#include "platform/memory/memory_store.h"

namespace tollgate {
namespace {

namespace answer = platform::answer;
using platform::memory::MessageData;

// Builds the expected import summary with each count zero-padded to four digits and CRLF line
// ends. For example, summary(3, 1, 0) gives "0003 - contacts imported.", "0001 - contacts have no
// email address" and "0000 - contacts failed".
std::string summary(int imported, int noAddress, int failed) {
  auto four = [](int n) {
    std::string digits = std::to_string(n);
    return std::string(4 - digits.size(), '0') + digits;
  };
  return four(imported) + " - contacts imported.\r\n" + four(noAddress) + " - contacts have no email address\r\n" +
         four(failed) + " - contacts failed\r\n";
}

// Runs the import from the options dialog over the store held in tg.oApp.
class ImportFixture : public OptionsFixture {
 protected:
  // Opens the options dialog, presses Import, and closes the dialog.
  void runImport() {
    // Cancel closes the dialog; the import itself has already written to the database.
    openOptions([](dlgTGOptions& d) {
      d.btnImportContacts.click();
      d.cmdCancel.click();
    });
  }

  // A summary box comes next and is answered with OK.
  void expectSummary() { ui->expectBox(answer::kOk, " - contacts imported.\r\n"); }

  // Text and title of every box shown.
  std::vector<std::pair<std::string, std::string>> shownBoxes() const {
    // Pairs are kept in the order the boxes were shown.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& box : ui->boxes()) out.emplace_back(box.text, box.title);
    return out;
  }

  // Base members are built before derived ones and destroyed after them, so the loop outlives any
  // store that is given it.
  platform::memory::FakeEventLoop loop{*clock};
};

class AddressBookImportTest : public ImportFixture {
 protected:
  // The destructor body runs before `store` is destroyed, so `tg` drops the store's application
  // while the store still exists.
  AddressBookImportTest() { tg.oApp.object = store.application(); }
  // tg lets go of the store before the store goes.
  ~AddressBookImportTest() override { tg.oApp.reset(); }

  std::shared_ptr<platform::MailFolder> contacts() { return store.defaultFolder(platform::olFolderContacts); }

  platform::memory::MemoryStore store{loop};
};

// Subfolders are imported before their parent, each with its own summary. Of the root's items,
// three count as imported and one as lacking an address. The distribution list and the other
// rejected entries add to no count. The one "Approve sender failed." box leaves the failed count
// at 0.
TEST_F(AddressBookImportTest, SubfoldersFirstEachWithItsSummaryAndTheListShowsTheResult) {
  auto family = contacts()->AddFolder("Family");
  store.addContact("bob@example.org", "Bob Lee", family.get());
  store.addContact("ann@example.org", "Ann Lee", family.get());
  store.addContact("ann@example.org", "Ann Lee (work)");  // already imported from Family
  store.addContact("nobody@example.org", "");
  store.addContact("dan@example.org", "Dan O'Neil");
  store.addMessage(*contacts(), MessageData{.itemClass = platform::olDistributionList, .subject = "Team"});
  store.addContact("a@b.c", "Too Short");
  store.addContact("@example.com", "Not A Mailbox");  // would approve a whole domain
  store.addContact("Carol Example", "No Address");
  store.addContact("  eve@example.org ", "Eve");

  expectSummary();
  ui->expectBox(answer::kOk, "Approve sender failed.");
  expectSummary();
  std::vector<std::string> shownList;
  openOptions([&](dlgTGOptions& d) {
    d.btnImportContacts.click();
    for (const auto& item : d.lstContacts(0).items) shownList.push_back(item.text);
    d.cmdCancel.click();
  });

  EXPECT_EQ(shownBoxes(), (std::vector<std::pair<std::string, std::string>>{{summary(2, 0, 0), "Import [ Family ] summary"},
                                            {"Approve sender failed.", "Tollgate"},
                                            {summary(3, 1, 0), "Import [ Contacts ] summary"}}));
  // Rows come in import order, Family first. Ann keeps her Family name. An empty name becomes
  // "(name?)", the apostrophe becomes '*', and Eve's address loses its spaces.
  const Rows want{{"bob@example.org", "Bob Lee"},
                  {"ann@example.org", "Ann Lee"},
                  {"nobody@example.org", "(name?)"},
                  {"dan@example.org", "Dan O*Neil"},
                  {"eve@example.org", "Eve"}};
  EXPECT_EQ(rows("TAPPROVED"), want);
  EXPECT_EQ(shownList.size(), want.size()) << "the Approved page is refreshed after the import";
}

// Even with no contacts, a zero summary is shown with an OK-only button.
TEST_F(AddressBookImportTest, AnEmptyFolderStillShowsItsSummary) {
  expectSummary();
  runImport();
  ASSERT_EQ(ui->boxes().size(), 1u);
  EXPECT_EQ(ui->boxes()[0].text, summary(0, 0, 0));
  EXPECT_EQ(ui->boxes()[0].style, platform::mb::kOkOnly);
}

// Most address books hold the person's own card: approving it would let mail
// forged in their name pass.
TEST_F(AddressBookImportTest, OwnAddressesAreSkipped) {
  // The sender address is given in "Name <address>" form, and the own address matches in other
  // case. Skipped own addresses count in no line of the summary.
  tg.prop_SenderAddress = "Ann Lee <ann@example.org>";
  tg.prop_OwnAddresses = "ann.lee@work.example";
  store.addContact("Ann@Example.org", "Ann Lee");
  store.addContact("ann.lee@work.example", "Ann at work");
  store.addContact("bob@example.org", "Bob Lee");

  expectSummary();
  runImport();

  EXPECT_EQ(ui->boxes().at(0).text, summary(1, 0, 0));
  EXPECT_EQ(rows("TAPPROVED"), (Rows{{"bob@example.org", "Bob Lee"}}));
}

// Each question comes before any change; a No leaves every list as it was.
TEST_F(AddressBookImportTest, AsksBeforeTakingAnAddressOffTheBannedOrBulkList) {
  struct Case {
    const char* label;
    bool banned, bulk;
    std::vector<int> answers;
    bool approved;
  };
  const Case cases[] = {
      {"banned, Yes", true, false, {answer::kYes}, true},
      {"banned, No", true, false, {answer::kNo}, false},
      {"bulk, Yes", false, true, {answer::kYes}, true},
      {"bulk, No", false, true, {answer::kNo}, false},
      {"both, Yes and No", true, true, {answer::kYes, answer::kNo}, false},
      {"both, Yes and Yes", true, true, {answer::kYes, answer::kYes}, true},
  };
  const std::string address = "kim@example.org";
  store.addContact(address, "Kim");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The contact stays in the store across cases, so all three tables are emptied and the boxes
    // cleared each round.
    for (const char* table : {"TAPPROVED", "TBANNED", "TGROUP"}) db().Execute(std::string("DELETE FROM ") + table);
    if (c.banned) insert("TBANNED", address, "banned");
    if (c.bulk) insert("TGROUP", address, "bulk");
    ui->clear();
    std::size_t asked = 0;
    if (c.banned) {
      ui->expectBox(c.answers[asked++], "Sender [ " + address + " ] is a banned sender. Change status to approved?");
    }
    // The bulk question comes only when there was no banned question or its answer was Yes; a No
    // ends that contact.
    if (c.bulk && (!c.banned || c.answers[0] == answer::kYes))
      ui->expectBox(c.answers[asked++], "Sender [ " + address + " ] is a builk sender. Change status to approved?");
    expectSummary();
    runImport();

    // The case must list exactly as many answers as the questions it expects.
    ASSERT_EQ(asked, c.answers.size());
    EXPECT_EQ(ui->boxes().back().text, summary(c.approved ? 1 : 0, 0, 0));
    EXPECT_EQ(rows("TAPPROVED").size(), c.approved ? 1u : 0u);
    // An approved contact is taken off Banned and Bulk; a refused one stays where it was.
    EXPECT_EQ(rows("TBANNED").size(), c.banned && !c.approved ? 1u : 0u);
    EXPECT_EQ(rows("TGROUP").size(), c.bulk && !c.approved ? 1u : 0u);
    // The first box has Yes/No buttons when a question was asked; otherwise it is the OK-only
    // summary.
    EXPECT_EQ(ui->boxes()[0].buttons, c.banned || c.bulk ? platform::mb::kYesNo : platform::mb::kOkOnly);
  }
}

TEST_F(AddressBookImportTest, UnreadableItemsCountAsFailedAndTheImportGoesOn) {
  store.addContact("ann@example.org", "Ann");
  store.addContact("bob@example.org", "Bob");
  store.addContact("cy@example.org", "Cy");
  // Two item reads fail; each counts as failed, and the import goes on to the next item.
  store.failNext("Items.At", platform::Error(-1, "gone"));
  store.failNext("Item.Class", platform::Error(-1, "unreadable"));
  expectSummary();
  runImport();
  EXPECT_EQ(ui->boxes().back().text, summary(1, 0, 2));
  EXPECT_EQ(rows("TAPPROVED"), (Rows{{"cy@example.org", "Cy"}}));
}

TEST_F(AddressBookImportTest, WithoutADatabaseEveryContactFailsToApprove) {
  store.addContact("ann@example.org", "Ann");
  ui->expectBox(answer::kOk, "Approve sender failed.");
  expectSummary();
  openOptions([&](dlgTGOptions& d) {
    // The connection is dropped inside the open dialog, so approving fails. The summary, the
    // second box shown, still reports 0 imported and 0 failed.
    d.dbConnection.reset();
    ui->expectBox(answer::kOk, "Database connection doesn't exist");
    d.btnImportContacts.click();
    d.cmdCancel.click();
  });
  EXPECT_EQ(ui->boxes()[1].text, summary(0, 0, 0));
}

TEST_F(AddressBookImportTest, WithoutAMailStoreNothingIsImportedAndTheListIsRefreshed) {
  // With no mail store, the import shows no box at all. It still refills the cleared Approved page
  // from the database.
  tg.oApp.reset();
  insert("TAPPROVED", "ann@example.org", "Ann");
  openOptions([](dlgTGOptions& d) {
    d.lstContacts(0).clear();
    d.btnImportContacts.click();
    EXPECT_EQ(d.lstContacts(0).listCount(), 1);
    d.cmdCancel.click();
  });
  EXPECT_TRUE(ui->boxes().empty());
}

// The Maildir store's contacts folder is a tree of vCard files: a group
// card is no contact, a file without a card is an item that cannot be read.
class MaildirImportTest : public ImportFixture {
 protected:
  MaildirImportTest() {
    // `dir` comes from the fixture: a Maildir root with cur, new and tmp, and a contacts tree with
    // a Work subfolder.
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dir / "Maildir" / sub);
    std::filesystem::create_directories(dir / "contacts" / "Work");
  }
  void writeFile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
  // A version 3.0 card with one name and one internet email, in CRLF lines.
  static std::string card(const std::string& name, const std::string& email) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL;TYPE=INTERNET:" + email + "\r\nEND:VCARD\r\n";
  }
  ~MaildirImportTest() override { tg.oApp.reset(); }
  void openStore(const std::filesystem::path& contacts) {
    // Each call replaces the store; an empty contacts path leaves the store without a contacts
    // folder.
    store = std::make_unique<platform::maildir::MaildirStore>(
        loop, platform::maildir::MaildirOptions{.root = dir / "Maildir", .contacts = contacts});
    tg.oApp.object = store->application();
  }

  std::unique_ptr<platform::maildir::MaildirStore> store;
};

TEST_F(MaildirImportTest, ImportsTheVCardTree) {
  writeFile(dir / "contacts" / "ann.vcf", card("Ann Lee", "ann@example.org"));
  writeFile(dir / "contacts" / "team.vcf",
            "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nEMAIL:team@example.org\r\nEND:VCARD\r\n");
  writeFile(dir / "contacts" / "broken.vcf", "not a card at all\r\n");
  writeFile(dir / "contacts" / "Work" / "bob.vcf", card("Bob O'Hara", "bob@example.org"));
  openStore(dir / "contacts");

  expectSummary();
  expectSummary();
  runImport();

  // Work comes first. The root's counts of 1, 1 and 1 cover Ann's card, the group card and the
  // file without a card. The root is titled "Contacts" whatever its directory is called.
  EXPECT_EQ(shownBoxes(), (std::vector<std::pair<std::string, std::string>>{
                             {summary(1, 0, 0), "Import [ Work ] summary"},
                             {summary(1, 1, 1), "Import [ Contacts ] summary"}}));
  // The Work card is stored first, with its apostrophe turned to '*'.
  EXPECT_EQ(rows("TAPPROVED"), (Rows{{"bob@example.org", "Bob O*Hara"}, {"ann@example.org", "Ann Lee"}}));
}

TEST_F(MaildirImportTest, AStoreWithoutContactsFolderIsReported) {
  // With no contacts folder, the import reports it in one box and approves nobody.
  openStore("");
  ui->expectBox(answer::kOk, "No contacts folder is set");
  runImport();
  EXPECT_TRUE(rows("TAPPROVED").empty());
}

}  // namespace
}  // namespace tollgate
