/*
 * Checks how the contacts database is opened, created, upgraded and registered, using
 * ContactsFixture's scripted UI, its tg object and its sql helper. When the file is missing or
 * unreadable, opening shows one message box, leaves the connection closed and leaves the file as
 * it was, and start-up still runs on empty caches. Installing makes the three address tables, each
 * unique on email regardless of case, plus three default templates, and it refuses to overwrite an
 * existing file. An older schema gains dated approvals in place. The install writes the database
 * and help paths under the Tollgate settings key and names that key when a write fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "challenge/templates.h"
#include "lists/database_setup.h"
#include "platform/memory/memory_registry.h"
#include "platform/registry_api.h"
#include "support/contacts_fixture.h"
#include "support/error_of.h"

namespace tollgate {
namespace {

using platform::Variant;
namespace errors = platform::errors;

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DatabaseTest : public ContactsFixture {};

TEST_F(DatabaseTest, MissingDatabaseIsReportedOnceAndStartUpGoesOn) {
  // The scripted UI answers the expected box with OK, and the assertions below check that it was
  // the only box shown.
  ui.expectBox(platform::answer::kOk);
  tg.lists().open(tg.prop_DatabasePath);

  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text,
            "Tollgate contacts database [ " + databasePath + " ] not found. Please reinstall Tollgate.");
  EXPECT_EQ(ui.boxes()[0].title, "Tollgate");
  EXPECT_EQ(ui.boxes()[0].buttons, platform::mb::kOkOnly);
  EXPECT_FALSE(tg.lists().connection()->IsOpen());
  // No database is installed in this test, so the file must still be absent after open.
  EXPECT_FALSE(std::filesystem::exists(databasePath)) << "opening must not create the file";

  // Start-up goes on against the closed connection. The caches are created and filled but come out
  // empty, and loading quarantine messages leaves TGS_L empty.
  createCaches();
  tg.cacheTables();
  tg.getQuarantineMessages();
  EXPECT_EQ(tg.lists().cache(ContactList::kApproved)->Count(), 0);
  EXPECT_EQ(tg.TGS_L, "");
}

// A file that is there but unusable is not "not found": reinstalling would
// not help, and the message says what is wrong instead.
TEST_F(DatabaseTest, FileThatIsNotADatabaseIsNamedAndLeftAlone) {
  const std::string text = "approved: ann@example.org\n" + std::string(200, '.');
  // Writes plain text at the database path, so open finds a file that exists but is not a
  // database.
  std::ofstream(databasePath, std::ios::binary) << text;
  ui.expectBox(platform::answer::kOk, "cannot be opened");
  tg.lists().open(tg.prop_DatabasePath);

  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_NE(ui.boxes()[0].text.find(databasePath), std::string::npos) << ui.boxes()[0].text;
  EXPECT_NE(ui.boxes()[0].text.find("not a database"), std::string::npos) << ui.boxes()[0].text;
  EXPECT_FALSE(tg.lists().connection()->IsOpen());
  EXPECT_EQ(contentsOf(databasePath), text);
}

TEST_F(DatabaseTest, CloseReleasesTheConnection) {
  installDatabase();
  auto first = tg.lists().connection();
  ASSERT_TRUE(first->IsOpen());
  // close closes the very connection object that was handed out before.
  tg.lists().close();
  EXPECT_FALSE(first->IsOpen());
  // After close, connection() returns a different object that is not open, so the old handle is
  // never reused.
  auto next = tg.lists().connection();
  EXPECT_NE(next, first);
  EXPECT_FALSE(next->IsOpen());
  tg.lists().close();  // nothing open: nothing happens
}

TEST_F(DatabaseTest, InstallerMakesTheListsAndTheDefaultTemplates) {
  installDatabase();
  EXPECT_TRUE(ui.boxes().empty());

  for (const char* table : {"TAPPROVED", "TBANNED", "TGROUP"}) {
    SCOPED_TRACE(table);
    // For each of the three tables the address goes in upper case. A lower-case duplicate must
    // then fail, and a mixed-case count must see exactly one row.
    sql(std::string("INSERT INTO ") + table + " (email, name) VALUES (?, ?)", {"JOHN@EXAMPLE.ORG", "John"});
    EXPECT_EQ(errorOf([&] {
                sql(std::string("INSERT INTO ") + table + " (email, name) VALUES (?, ?)", {"john@example.org", "?"});
              }).number(),
              errors::kDuplicateRow);
    EXPECT_EQ(sql(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE email = ?", {"John@Example.org"})
                  ->Field("n")
                  .integer(),
              1);
  }

  // Rows come back in ID order, which is the order the installer wrote them: text challenge,
  // picture challenge, sender approved, and nothing after.
  auto rows = sql("SELECT TYPE, TITLE, MESSAGE, MESSAGESUBJECT FROM TTGMESSAGES ORDER BY ID");
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field("TYPE").integer(), kTextChallengeTemplate);
  const std::string textBody = rows->Field("MESSAGE").text();
  EXPECT_NE(textBody.find("#tg_signature#"), std::string::npos);
  // The codeword stands in its own paragraph, with a blank line made of CRLF pairs on each side,
  // and never directly after the signature.
  EXPECT_NE(textBody.find("\r\n\r\n#tg_codeword#\r\n\r\n"), std::string::npos);
  EXPECT_EQ(textBody.find("#tg_signature##tg_codeword#"), std::string::npos);
  EXPECT_EQ(rows->Field("MESSAGESUBJECT").text(), kDefaultChallengeSubject);
  rows->MoveNext();
  EXPECT_EQ(rows->Field("TYPE").integer(), kPictureChallengeTemplate);
  EXPECT_NE(rows->Field("MESSAGE").text().find("#tg_signature#"), std::string::npos);
  EXPECT_EQ(rows->Field("MESSAGE").text().find("#tg_codeword#"), std::string::npos)
      << "the picture carries the codeword";
  rows->MoveNext();
  EXPECT_EQ(rows->Field("TYPE").integer(), kSenderApprovedTemplate);
  EXPECT_EQ(rows->Field("TITLE").text(), "Sender approved");
  EXPECT_EQ(rows->Field("MESSAGE").text(),
            "Your email address [ #email_saddress# ] has been added to the list of approved senders.");
  rows->MoveNext();
  EXPECT_TRUE(rows->Eof());
}

TEST_F(DatabaseTest, InstallerNeverOverwritesADatabase) {
  installDatabase();
  sql("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"ann@example.org", "Ann"});
  // Closing first lets contentsOf read the file as it stands on disk before the second create is
  // attempted.
  tg.lists().close();
  const std::string before = contentsOf(databasePath);

  // Creating over an existing file fails with kFileAlreadyExists and names the path. The bytes and
  // the one stored row stay as they were.
  const auto e = errorOf([&] { createContactsDatabase(*provider, databasePath); });
  EXPECT_EQ(e.number(), errors::kFileAlreadyExists);
  EXPECT_NE(e.description().find(databasePath), std::string::npos) << e.description();
  EXPECT_EQ(contentsOf(databasePath), before);
  EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM TAPPROVED")->Field("n").integer(), 1);
}

// A database made before approvals were dated gains the columns in place,
// keeps its rows, and dates the approvals made after it.
TEST_F(DatabaseTest, AnOldDatabaseIsUpgradedToDatedApprovals) {
  // Builds the old schema directly: the three tables with only email and name, and one approval
  // that has no date or origin.
  createDatabase({"CREATE TABLE TAPPROVED (email TEXT COLLATE NOCASE UNIQUE, name TEXT)",
                  "CREATE TABLE TBANNED (email TEXT COLLATE NOCASE UNIQUE, name TEXT)",
                  "CREATE TABLE TGROUP (email TEXT COLLATE NOCASE UNIQUE, name TEXT)",
                  "INSERT INTO TAPPROVED (email, name) VALUES ('old@example.org', 'Old')"});
  createCaches();
  // Approving still works on the old file, and the new approval gets the fixed today and its
  // origin.
  EXPECT_TRUE(tg.lists().approveSenderEx("new@example.org", "New", ContactLists::kOnSend));

  const auto old = tg.lists().approvalOf("OLD@example.org");
  ASSERT_TRUE(old.has_value());
  // The row from before the upgrade has an empty added date and no origin, and its name survives.
  EXPECT_EQ(old->added, "");
  EXPECT_FALSE(old->origin.has_value());
  const auto added = tg.lists().approvalOf("new@example.org");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->added, "2026-12-12");
  EXPECT_EQ(added->origin, ContactLists::kOnSend);
  EXPECT_FALSE(tg.lists().approvalOf("nobody@example.org").has_value());
  EXPECT_EQ(sql("SELECT name FROM TAPPROVED WHERE email = 'old@example.org'")->Field("name").text(), "Old");

  // A second open finds the columns there and changes nothing.
  tg.lists().close();
  // Reopening an upgraded file must leave the dated row written before the close unchanged.
  tg.lists().open(tg.prop_DatabasePath);
  EXPECT_EQ(tg.lists().approvalOf("new@example.org")->added, "2026-12-12");
}

// Returns the named text value under the Tollgate settings key, or a marker when the key cannot be
// opened or the value is absent or not text. Data "a\0" comes back as "a", and data without a NUL
// comes back whole.
std::string setting(platform::RegistryApi& registry, const std::string& name) {
  platform::HKey key = 0;
  if (registry.RegOpenKeyEx(platform::HKEY_CURRENT_USER, "Software\\Tollgate\\Settings", platform::reg::kQueryValue,
                            key) != 0)
    return "<no key>";
  std::uint32_t type = 0, size = 0;
  std::string data;
  const auto status = registry.RegQueryValueEx(key, name, type, size, &data);
  registry.RegCloseKey(key);
  // Returning a marker instead of throwing lets each outcome be compared with EXPECT_EQ.
  if (status != 0 || type != platform::reg::kSz) return "<no text value>";
  return data.substr(0, data.find('\0'));
}

TEST_F(DatabaseTest, InstallRecordsTheDatabaseAndHelpFiles) {
  auto registry = std::make_shared<platform::memory::MemoryRegistry>();
  const platform::Environment env{.ui = uiPtr, .registry = registry, .database = provider};
  installContactsDatabase(env, databasePath, "/usr/share/doc/tollgate/index.html");
  EXPECT_EQ(setting(*registry, "DatabaseFILE"), databasePath);
  EXPECT_EQ(setting(*registry, "HelpFILE"), "/usr/share/doc/tollgate/index.html");
  EXPECT_TRUE(std::filesystem::exists(databasePath));

  // A second install stops at the existing database and changes no setting.
  auto again = std::make_shared<platform::memory::MemoryRegistry>();
  const platform::Environment env2{.ui = uiPtr, .registry = again, .database = provider};
  EXPECT_EQ(errorOf([&] { installContactsDatabase(env2, databasePath, "help"); }).number(), errors::kFileAlreadyExists);
  EXPECT_EQ(setting(*again, "DatabaseFILE"), "<no key>");
}

TEST_F(DatabaseTest, SettingsThatCannotBeWrittenAreReportedWithTheKey) {
  auto registry = std::make_shared<platform::memory::MemoryRegistry>();
  // Only the next Set is made to fail, with access denied and the given message. The error must
  // carry the key path, the value name and that message.
  registry->failNext(platform::memory::RegOperation::Set, platform::reg::kAccessDenied, 1, "hive is read-only");
  const platform::Environment env{.ui = uiPtr, .registry = registry, .database = provider};
  const auto e = errorOf([&] { installContactsDatabase(env, databasePath, "help"); });
  EXPECT_NE(e.description().find("Software\\Tollgate\\Settings"), std::string::npos) << e.description();
  EXPECT_NE(e.description().find("DatabaseFILE"), std::string::npos) << e.description();
  EXPECT_NE(e.description().find("hive is read-only"), std::string::npos) << e.description();
}

}  // namespace
}  // namespace tollgate
