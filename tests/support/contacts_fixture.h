// ContactsFixture: the system on the memory platform with a real contacts
// database (SQLite) in a temp folder, for the tests of the lists and the
// templates.
//
// It holds a FakeClock, a FakeEventLoop, a MemoryStore, a ScriptedUi whose
// unexpected boxes fail the test, a SQLite provider with a short busy
// timeout, and a TollgateMain `tg` built on them with the Inbox and its
// subfolders "Quarantined" and "Prescreened" held and prop_DatabasePath
// set to `databasePath` (no file there yet). Queued box answers that the
// test never used fail it at the end.
//
//   class CacheTablesTest : public ContactsFixture {};
//   TEST_F(CacheTablesTest, Fills) {
//     installDatabase();                     // the installer's database, opened by tg
//     sql("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"a@example.org", "A"});
//     createCaches();
//     tg.cacheTables();
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "addin/tollgate_main.h"
#include "platform/database.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"
#include "platform/memory/scripted_ui.h"
#include "platform/sqlite/sqlite_database.h"

namespace tollgate {

class ContactsFixture : public ::testing::Test {
 protected:
  ContactsFixture();
  ~ContactsFixture() override;
  void TearDown() override;

  // Creates the contacts database at databasePath with the installer and
  // opens it through tg.
  void installDatabase();
  // Creates a database at databasePath from `statements` and opens it
  // through tg: for layouts the installer does not make.
  void createDatabase(const std::vector<std::string>& statements);
  // Runs a statement on a connection of the test's own, as another program
  // would; the rows come back as a recordset.
  std::shared_ptr<platform::Recordset> sql(const std::string& statement, const std::vector<platform::Variant>& params = {});
  // The four list caches, created as start-up creates them (case ignored).
  void createCaches();
  // A message from `address` / `name` placed in Quarantined.
  void holdMessage(const std::string& address, const std::string& name);

  std::shared_ptr<platform::memory::FakeClock> clockPtr = std::make_shared<platform::memory::FakeClock>();
  std::shared_ptr<platform::memory::FakeEventLoop> loopPtr =
      std::make_shared<platform::memory::FakeEventLoop>(*clockPtr);
  std::shared_ptr<platform::memory::ScriptedUi> uiPtr = std::make_shared<platform::memory::ScriptedUi>();
  std::shared_ptr<platform::sqlite::SqliteDatabaseProvider> provider =
      std::make_shared<platform::sqlite::SqliteDatabaseProvider>(std::chrono::milliseconds(100));
  platform::memory::ScriptedUi& ui = *uiPtr;
  platform::memory::MemoryStore store{*loopPtr};
  std::string folder;  // the temp folder, removed at the end
  std::string databasePath;
  TollgateMain tg;

 private:
  std::shared_ptr<platform::Connection> direct_;
};

}  // namespace tollgate
