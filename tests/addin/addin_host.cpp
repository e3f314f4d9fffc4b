/*
 * Builds a test host for the add-in: a temporary directory holding a fresh contacts database, a
 * fake registry with a working set of settings, and an in-memory mail store with an Explorer on
 * the Inbox. connect() creates the designer and runs its start-up connection, and disconnect() or
 * TearDown shuts it down. TearDown also fails the test if queued UI answers were left unused. The
 * remaining helpers write and read registry values, find toolbar buttons by caption, add messages,
 * read item properties and touch database rows through their own connections.
 */
#include "addin/addin_host.h"

#include <cstdlib>

#include "lists/database_setup.h"
#include "platform/registry_api.h"

namespace tollgate {

using platform::HKEY_CURRENT_USER;
namespace reg = platform::reg;

namespace {


std::filesystem::path makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-addin-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern in place, so the returned path is the directory it
  // made.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

}  // namespace

platform::memory::MessageData mailFrom(const std::string& address, const std::string& name,
                                       const std::string& subject) {
  platform::memory::MessageData data;
  data.subject = subject;
  // An empty name shows the address as the sender's display name.
  data.sender = platform::AddressEntry{"SMTP", address, name.empty() ? address : name};
  data.to = "me@home.example";
  data.recipients = {platform::Recipient{"Me", platform::AddressEntry{"SMTP", "me@home.example", "Me"}}};
  data.body = "Hello there";
  return data;
}

AddinHost::AddinHost() : dir(makeTempDir()), databasePath((dir / "contacts.db").string()) {
  // Any UI call the test did not expect becomes a test failure.
  ui.onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
  env.ui = uiPtr;
  env.clock = clock;
  env.loop = loop;
  env.registry = registry;
  env.database = database;
  env.http = http;
  // The database file is created inside dir, which the destructor removes with everything in it.
  createContactsDatabase(*database, databasePath);
  explorer = store.openExplorer(store.defaultFolder(platform::olFolderInbox));

  // A working installation: the defaults, the database, a codeword of the
  // person's own, a last run, and no network at start-up.
  for (auto [name, value] : {std::pair{"AutoApprove", 0}, {"TGateOn", 1}, {"DeleteTFN", 1}, {"DeleteTFE", 1},
                             {"DeleteEXP", 1}, {"ApproveAllOnSend", 1}, {"CodewordAsPicture", 0},
                             {"NotifySenderWhenApproved", 0}, {"LearnMode", 1}, {"AutoReply", 1}, {"ActiveLO", 1},
                             {"ActiveHI", 2}, {"AutoChallenge", 0}, {"CheckForUpdates", 0}, {"iMode", 0},
                             {"MaxAddrEnforce", 0}, {"NoSignature", 0}})
    setSetting(name, static_cast<std::uint32_t>(value));
  setSetting("DatabaseFILE", databasePath);
  setSetting("Codeword", "open sesame");
  setSetting("CodewordFILE", "");
  setSetting("LastRun", platform::formatDate(clock->today()));
  setSetting("QuarantineExpIN", "3");
  setSetting("MaxAddrLen", "50");
}

AddinHost::~AddinHost() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ignored);
}

void AddinHost::TearDown() {
  if (designer) disconnect();
  EXPECT_TRUE(ui.exhausted()) << "queued answers were not used";
}

void AddinHost::setSetting(const std::string& name, std::uint32_t value) {
  platform::HKey key = 0;
  // ASSERT_EQ returns from this function on failure, so no value is written.
  ASSERT_EQ(registry->RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, reg::kAllValueAndKeyRights, key), 0);
  EXPECT_EQ(registry->RegSetValueEx(key, name, reg::kDword, platform::dwordBytes(value)), 0);
  registry->RegCloseKey(key);
}

void AddinHost::setSetting(const std::string& name, const std::string& text) {
  platform::HKey key = 0;
  ASSERT_EQ(registry->RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, reg::kAllValueAndKeyRights, key), 0);
  // The string value is stored with its terminating NUL, which storedText strips again.
  EXPECT_EQ(registry->RegSetValueEx(key, name, reg::kSz, text + '\0'), 0);
  registry->RegCloseKey(key);
}

std::optional<std::uint32_t> AddinHost::storedNumber(const std::string& name) {
  auto* value = registry->hive().findValue(std::string("HKEY_CURRENT_USER\\") + kSettingsKey, name);
  // A missing value or one of another type gives nothing.
  if (!value || value->type != reg::kDword) return std::nullopt;
  return platform::dwordFromBytes(value->data);
}

std::optional<std::string> AddinHost::storedText(const std::string& name) {
  auto* value = registry->hive().findValue(std::string("HKEY_CURRENT_USER\\") + kSettingsKey, name);
  if (!value || value->type != reg::kSz) return std::nullopt;
  // Text up to the first NUL; without one, the whole data.
  return value->data.substr(0, value->data.find('\0'));
}

void AddinHost::connect() {
  designer = std::make_unique<dsnTollgate>(env);
  std::vector<platform::Variant> custom;
  // The designer sees a host start-up, as when the mail client loads it.
  designer->OnConnection(store.application(), ext_cm_Startup, AddInInstance{"Tollgate.dsnTollgate"}, custom);
}

void AddinHost::disconnect() {
  std::vector<platform::Variant> custom;
  designer->OnDisconnection(ext_dm_HostShutdown, custom);
  designer.reset();
}

std::shared_ptr<platform::CommandBar> AddinHost::toolbar() {
  auto bars = explorer->CommandBars();
  // Command bars are indexed from 1 to Count() inclusive.
  for (int i = 1; i <= bars->Count(); ++i)
    if (bars->At(i)->Name() == "Tollgate") return bars->At(i);
  return nullptr;
}

platform::CommandBarButton& AddinHost::button(const std::string& caption) {
  auto bar = toolbar();
  if (bar)
    for (int i = 1; i <= bar->Controls().Count(); ++i)
      if (bar->Controls().At(i)->Caption() == caption) return *bar->Controls().At(i);
  // On a miss the failure is recorded, and a shared static dummy is returned so the caller's
  // clicks land somewhere harmless.
  ADD_FAILURE() << "no button " << caption;
  static platform::CommandBarButton none;
  return none;
}

std::shared_ptr<platform::MailItem> AddinHost::put(const std::string& folderPath,
                                                   platform::memory::MessageData data) {
  return store.addMessage(*store.folderAt(folderPath), std::move(data));
}

std::optional<std::string> AddinHost::property(const std::shared_ptr<platform::MailItem>& item,
                                               const std::string& name) {
  for (const auto& [key, value] : store.stored(item->EntryID()).userProperties)
    if (key == name) return value;
  return std::nullopt;
}

void AddinHost::addRow(const std::string& table, const std::string& email, const std::string& name) {
  // A separate connection from the add-in's, opened and closed per call.
  auto db = database->createConnection();
  db->Open(databasePath);
  db->Execute("INSERT INTO " + table + " (email, name) VALUES (?, ?)", {email, name});
  db->Close();
}

std::vector<std::string> AddinHost::rows(const std::string& table) {
  auto db = database->createConnection();
  db->Open(databasePath);
  // Sorted by email so tests can compare against a fixed list.
  auto rs = db->Execute("SELECT email FROM " + table + " ORDER BY email");
  std::vector<std::string> out;
  while (!rs->Eof()) {
    out.push_back(rs->Field("email").toText());
    rs->MoveNext();
  }
  rs->Close();
  db->Close();
  return out;
}

}  // namespace tollgate
