// One whole run on real files: the add-in registered in a hive file, loaded
// by a host over a Maildir, started, used from its toolbar and shut down,
// with mail going out over SMTP to a receiver on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "addin/addin_loader.h"
#include "addin/registration.h"
#include "lists/database_setup.h"
#include "platform/command_bars.h"
#include "platform/maildir/maildir_store.h"
#include "platform/maildir/smtp_receiver.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/scripted_ui.h"
#include "platform/regfile/regfile_registry.h"
#include "platform/sqlite/sqlite_database.h"

namespace tollgate {
namespace {

using namespace platform;
using maildir::testing::SmtpReceiver;

// The window the host shows over a store that has none of its own.
class HostExplorer final : public Explorer {
 public:
  // The window opens on `folder` with nothing selected and an empty bar collection; the add-in
  // adds its toolbar there when it starts, and button() later takes it as the first bar.
  explicit HostExplorer(std::shared_ptr<MailFolder> folder) : folder_(std::move(folder)) {}
  std::vector<std::shared_ptr<Item>> Selection() override { return selection_; }
  std::shared_ptr<MailFolder> CurrentFolder() override { return folder_; }
  std::shared_ptr<CommandBarCollection> CommandBars() override { return bars_; }
  Event<>& SelectionChange() override { return selectionChange_; }
  Event<>& FolderSwitch() override { return folderSwitch_; }
  Event<>& Close() override { return close_; }

  // The selection is cleared before FolderSwitch is raised, so handlers of the switch never see
  // items of the previous folder as selected in the new one.
  void showFolder(std::shared_ptr<MailFolder> folder) {
    folder_ = std::move(folder);
    selection_.clear();
    folderSwitch_.raise();
  }
  // The items are stored before SelectionChange is raised, so a handler that reads Selection()
  // gets the new items.
  void select(std::vector<std::shared_ptr<Item>> items) {
    selection_ = std::move(items);
    selectionChange_.raise();
  }

 private:
  std::shared_ptr<MailFolder> folder_;
  std::vector<std::shared_ptr<Item>> selection_;
  std::shared_ptr<CommandBarCollection> bars_ = std::make_shared<CommandBarCollection>();
  // Only showFolder and select raise events in this class; close_ is handed out but raised by
  // nothing here.
  Event<> selectionChange_, folderSwitch_, close_;
};

// The Maildir store's application with the host's window added.
class WindowedApplication final : public Application {
 public:
  // Every call goes to the store's own application except the window: ActiveExplorer gives the
  // host's window and ExplorersCount reports exactly that one.
  WindowedApplication(std::shared_ptr<Application> store, std::shared_ptr<HostExplorer> window)
      : store_(std::move(store)), window_(std::move(window)) {}
  std::shared_ptr<NameSpace> GetNamespace(const std::string& type) override { return store_->GetNamespace(type); }
  std::shared_ptr<MailItem> CreateItem(int type) override { return store_->CreateItem(type); }
  std::shared_ptr<Explorer> ActiveExplorer() override { return window_; }
  int ExplorersCount() override { return 1; }
  // The send event is the store's own, so a handler the add-in hooks here sees what the store
  // sends.
  Event<std::shared_ptr<Item>, bool&>& ItemSend() override { return store_->ItemSend(); }
  std::shared_ptr<MailUtilities> CreateMailUtilities() override { return store_->CreateMailUtilities(); }

 private:
  std::shared_ptr<Application> store_;
  std::shared_ptr<HostExplorer> window_;
};

class MaildirRunTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing X's in place, so it is given the string's own buffer and `dir`
  // takes the filled-in name; a failure throws, and the test never runs without its folder.
  MaildirRunTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    dir = pattern;
    // A Maildir is read from its cur, new and tmp subfolders, so all three must exist before the
    // store opens it; deliver() writes into new.
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dir / "Maildir" / sub);
    // A box or form the script has no answer for fails the test instead of getting a default
    // answer.
    ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
    // Settings and registration both go into this one file, so shut-down's writes can be read back
    // next to the add-in entry.
    hive = std::make_shared<regfile::RegFileRegistry>((dir / "registry.reg").string());
    // Members of Environment not named here keep their default values.
    env = Environment{.ui = ui, .clock = clock, .loop = loop, .registry = hive, .database = database};
  }
  // Registration is detached from the hive before the hive is released, and the folder is removed
  // with an error code so a failed removal cannot throw out of the destructor.
  ~MaildirRunTest() override {
    registration::useRegistry(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Writes a whole message with CRLF line ends straight into new, where unread mail waits; binary
  // mode keeps the CRLFs as written, and `name` becomes the Maildir file name.
  void deliver(const std::string& name, const std::string& from, const std::string& subject) {
    std::ofstream(dir / "Maildir" / "new" / name, std::ios::binary)
        << "From: " << from << "\r\nTo: Ann Lee <ann@example.org>\r\nSubject: " << subject
        << "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nSee you.\r\n";
  }
  // dwordBytes gives the raw bytes the hive stores for a DWORD value.
  void setting(const std::string& name, std::uint32_t value) { setValue(name, reg::kDword, dwordBytes(value)); }
  // String data carries its terminating NUL, as the hive stores it.
  void setting(const std::string& name, const std::string& text) { setValue(name, reg::kSz, text + '\0'); }
  // The settings key is created when missing; each ASSERT returns from this function on failure,
  // so nothing after a failed step runs.
  void setValue(const std::string& name, std::uint32_t type, const std::string& data) {
    HKey key = 0;
    ASSERT_EQ(hive->RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tollgate\\Settings", reg::kSetValue, key), 0);
    ASSERT_EQ(hive->RegSetValueEx(key, name, type, data), 0) << hive->lastErrorMessage();
    hive->RegCloseKey(key);
  }
  // Reads the whole hive file as text, so the checks after unload can search it for exact value
  // lines.
  std::string hiveText() {
    std::stringstream text;
    text << std::ifstream(dir / "registry.reg").rdbuf();
    return text.str();
  }
  // The message with this subject in the folder, or null.
  std::shared_ptr<Item> find(const std::shared_ptr<MailFolder>& folder, const std::string& subject) {
    // Linear scan; the first item with an equal subject wins, and the subjects in this test
    // differ.
    for (const auto& item : itemsOf(*folder->Items()))
      if (item->Subject() == subject) return item;
    return nullptr;
  }
  CommandBarButton& button(HostExplorer& window, const std::string& caption) {
    // Bars and their controls are counted from 1; the first bar is the one the add-in added.
    auto bar = window.CommandBars()->At(1);
    for (int i = 1; i <= bar->Controls().Count(); ++i)
      if (bar->Controls().At(i)->Caption() == caption) return *bar->Controls().At(i);
    // Throwing fails the calling test, since a reference to a missing button cannot be returned.
    throw std::runtime_error("no button " + caption);
  }

  std::filesystem::path dir;
  std::shared_ptr<memory::ScriptedUi> ui = std::make_shared<memory::ScriptedUi>();
  std::shared_ptr<memory::FakeClock> clock = std::make_shared<memory::FakeClock>();
  std::shared_ptr<memory::FakeEventLoop> loop = std::make_shared<memory::FakeEventLoop>(*clock);
  std::shared_ptr<regfile::RegFileRegistry> hive;
  std::shared_ptr<sqlite::SqliteDatabaseProvider> database = std::make_shared<sqlite::SqliteDatabaseProvider>();
  Environment env;
};

TEST_F(MaildirRunTest, StartCommandsAndShutDown) {
  // The receiver listens locally; its url becomes the store's SMTP transport, with TLS not
  // required.
  SmtpReceiver receiver({});
  maildir::MaildirStore store(*loop, {.root = dir / "Maildir",
                                      .senderAddress = "Ann Lee <ann@example.org>",
                                      .transport = {.kind = store_common::TransportOptions::Kind::Smtp,
                                                    .url = receiver.url(),
                                                    .requireTls = false}});
  auto inbox = store.defaultFolder(olFolderInbox);
  auto window = std::make_shared<HostExplorer>(inbox);
  // The add-in is handed the wrapped application, so its ActiveExplorer is the window driven
  // below.
  auto application = std::make_shared<WindowedApplication>(store.application(), window);

  // Installed: the settings, the database with the person's friend on it,
  // and the add-in registered.
  for (auto [name, value] : {std::pair{"TGateOn", 1}, {"DeleteTFN", 1}, {"DeleteTFE", 1}, {"DeleteEXP", 1},
                             {"NotifySenderWhenApproved", 1}, {"AutoReply", 1}, {"CheckForUpdates", 0}})
    setting(name, static_cast<std::uint32_t>(value));
  // A codeword of the person's own, so start-up has no reason to ask for a change.
  setting("Codeword", "BLUE42");
  setting("LastRun", "2026-12-01");
  // These two numbers are stored as strings, not DWORDs.
  setting("MaxAddrLen", "50");
  setting("QuarantineExpIN", "7");
  // Creates the contacts database file with its tables, which the insert below fills.
  installContactsDatabase(env, (dir / "contacts.db").string(), "");
  {
    // The connection lives in its own block, so it is released before the add-in opens the same
    // file.
    auto db = database->createConnection();
    db->Open((dir / "contacts.db").string());
    // Addresses are stored upper-cased, the form the later SELECTs also use.
    db->Execute("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"FRIEND@EXAMPLE.ORG", "Friend"});
  }
  // Registration writes into the same hive file as the settings above.
  registration::useRegistry(hive);
  ASSERT_EQ(DllRegisterServer(), registration::kSOk);

  // One sender on the approved list and two strangers, all unread.
  deliver("1700000001.M1P1.test", "Friend <friend@example.org>", "Notes");
  deliver("1700000002.M2P1.test", "Bob Smith <bob@example.net>", "Lunch?");
  deliver("1700000003.M3P1.test", "Cheap Pills <pills@spam.example.com>", "Offer");

  AddinLoader loader(env);
  // loadAll returns how many add-ins started; on failure the first problem is printed.
  ASSERT_EQ(loader.loadAll(application), 1) << (loader.problems().empty() ? "" : loader.problems()[0]);

  // Start-up screened the unread mail with the lists from the database.
  auto quarantined = inbox->Subfolder("Quarantined");
  // The friend's mail stays in the Inbox because the address is on TAPPROVED; both strangers'
  // messages are moved to Quarantined.
  EXPECT_NE(find(inbox, "Notes"), nullptr);
  ASSERT_NE(find(quarantined, "Lunch?"), nullptr);
  ASSERT_NE(find(quarantined, "Offer"), nullptr);

  // Approve Bob from the quarantine: his mail comes back and he is told.
  window->showFolder(quarantined);
  window->select({find(quarantined, "Lunch?")});
  // Approve acts on the selection just set.
  button(*window, "&Approve").Execute();
  EXPECT_EQ(find(quarantined, "Lunch?"), nullptr);
  auto lunch = find(inbox, "Lunch?");
  ASSERT_NE(lunch, nullptr);
  auto lunchMail = asMail(lunch);
  // The released message carries the action property and stays unread.
  EXPECT_EQ(lunchMail->FindUserProperty("TG Action")->Value(), "u approved");
  EXPECT_TRUE(lunchMail->UnRead());
  // Exactly one message went out, sent only to Bob's bare address, since NotifySenderWhenApproved
  // is on.
  auto sent = receiver.received();
  ASSERT_EQ(sent.size(), 1u) << "the approval notice";
  EXPECT_EQ(sent[0].recipients, std::vector<std::string>{"bob@example.net"});

  // Ban the pill seller from the quarantine view: the message goes to the trash.
  window->select({find(quarantined, "Offer")});
  // Ban moves the selected message to Deleted Items rather than back to the Inbox.
  button(*window, "&Ban").Execute();
  EXPECT_EQ(find(quarantined, "Offer"), nullptr);
  EXPECT_NE(find(store.defaultFolder(olFolderDeletedItems), "Offer"), nullptr);

  // Unloading shuts the add-in down, which writes its settings to the hive.
  loader.unloadAll();

  // Shut-down wrote the settings into the hive file, next to the registration.
  auto text = hiveText();
  // The new last-run date comes from the fake clock, not the machine's time.
  EXPECT_NE(text.find("\"LastRun\"=\"2026-12-12\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"tbP\"=dword:00000001"), std::string::npos) << text;
  EXPECT_NE(text.find("\"LoadBehavior\"=dword:00000003"), std::string::npos) << text;
  // The lists are read back from the file after shut-down: Approve added Bob and Ban added the
  // pill seller, both upper-cased.
  auto db = database->createConnection();
  db->Open((dir / "contacts.db").string());
  auto approved = db->Execute("SELECT email FROM TAPPROVED WHERE email = ?", {"BOB@EXAMPLE.NET"});
  EXPECT_FALSE(approved->Eof());
  auto banned = db->Execute("SELECT email FROM TBANNED WHERE email = ?", {"PILLS@SPAM.EXAMPLE.COM"});
  EXPECT_FALSE(banned->Eof());
}

}  // namespace
}  // namespace tollgate
