#include "support/contacts_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "lists/database_setup.h"

namespace tollgate {

using namespace platform;
using namespace platform::memory;

namespace {

std::string makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-contacts-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
  return pattern;
}

}  // namespace

ContactsFixture::ContactsFixture()
    : folder(makeTempFolder()),
      databasePath(folder + "/contacts.db"),
      tg(Environment{.ui = uiPtr, .clock = clockPtr, .loop = loopPtr, .database = provider}) {
  ui.onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
  tg.oApp.object = store.application();
  tg.oNS = tg.oApp->GetNamespace("MAPI");
  tg.Inbox = tg.oNS->GetDefaultFolder(olFolderInbox);
  tg.Quarantined = tg.Inbox->AddFolder("Quarantined");
  tg.Prescreened = tg.Inbox->AddFolder("Prescreened");
  tg.prop_DatabasePath = databasePath;
}

ContactsFixture::~ContactsFixture() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void ContactsFixture::TearDown() { EXPECT_TRUE(ui.exhausted()) << "scripted answers or forms left unused"; }

void ContactsFixture::installDatabase() {
  createContactsDatabase(*provider, databasePath);
  tg.lists().open(tg.prop_DatabasePath);
}

void ContactsFixture::createDatabase(const std::vector<std::string>& statements) {
  provider->createDatabase(databasePath, [&](Connection& db) {
    for (const auto& statement : statements) db.ExecuteNonQuery(statement);
  });
  tg.lists().open(tg.prop_DatabasePath);
}

std::shared_ptr<Recordset> ContactsFixture::sql(const std::string& statement, const std::vector<Variant>& params) {
  if (!direct_) {
    direct_ = provider->createConnection();
    direct_->Open(databasePath);
  }
  return direct_->Execute(statement, params);
}

void ContactsFixture::createCaches() {
  tg.lists().createCaches();
}

void ContactsFixture::holdMessage(const std::string& address, const std::string& name) {
  store.addMessage(*tg.Quarantined, {.subject = "held", .sender = AddressEntry{"SMTP", address, name}});
}

}  // namespace tollgate
