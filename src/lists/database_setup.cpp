/*
 * Creates and upgrades the contacts database and records where it lives. A new database gets three
 * list tables, each keyed by a case-ignoring unique email. TAPPROVED gets its approval columns
 * through the same upgrade an older database goes through, and the challenge and approval
 * templates are added last. Installation writes the database path and the help path under the
 * settings key only after createContactsDatabase has returned. upgradeContactsDatabase can run on
 * every open, because it adds only the columns that are missing.
 */
#include "lists/database_setup.h"

#include <utility>

#include "lists/default_templates.h"
#include "platform/error.h"
#include "platform/registry_api.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace tollgate {

using platform::Error;

namespace {

// These columns record when and how an address was approved; upgradeContactsDatabase reports true
// only when both exist.
constexpr const char* kApprovalColumns[] = {"added", "origin"};

void createTables(platform::Connection& db) {
  for (const char* table : {"TAPPROVED", "TBANNED", "TGROUP"})
    db.ExecuteNonQuery(std::string("CREATE TABLE ") + table + " (email TEXT COLLATE NOCASE UNIQUE, name TEXT)");
  // This runs after TAPPROVED exists, so a new database has the same approval columns an upgraded
  // one gains; its result is not needed here.
  upgradeContactsDatabase(db);
  db.ExecuteNonQuery(
      "CREATE TABLE TTGMESSAGES (ID INTEGER PRIMARY KEY, TITLE TEXT, MESSAGE TEXT, TYPE INTEGER, "
      "MESSAGESUBJECT VARCHAR(255) NULL)");
}

void insertDefaultTemplates(platform::Connection& db) {
  const std::string insert = "INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE, MESSAGESUBJECT) VALUES (?, ?, ?, ?)";
  db.ExecuteNonQuery(insert, {"Text challenge", kTextChallengeBody, kTextChallengeTemplate, kDefaultChallengeSubject});
  db.ExecuteNonQuery(insert,
                     {"Picture challenge", kPictureChallengeBody, kPictureChallengeTemplate, kDefaultChallengeSubject});
  db.ExecuteNonQuery(insert, {kSenderApprovedTitle, kSenderApprovedMessage, kSenderApprovedTemplate, {}});
}

// An open key of the hive, closed when it goes out of scope.
class OpenKey {
 public:
  OpenKey(platform::RegistryApi& registry, platform::HKey key) : registry_(registry), key_(key) {}
  ~OpenKey() { registry_.RegCloseKey(key_); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  platform::HKey get() const { return key_; }

 private:
  platform::RegistryApi& registry_;
  platform::HKey key_;
};

// The registry status becomes the error's code, and the registry's last error message is appended
// only when it is not empty.
Error settingsError(platform::RegistryApi& registry, const std::string& what, platform::RegStatus status) {
  std::string description = "Cannot " + what + " in HKEY_CURRENT_USER\\" + kSettingsKey + " (status " +
                            std::to_string(status) + ")";
  if (auto detail = registry.lastErrorMessage(); !detail.empty()) description += ": " + detail;
  return Error(status, description);
}

// Each row's name is compared ignoring case, and scanning stops at the first match; when no rows
// come back, the result is false.
bool hasColumn(platform::Connection& db, const std::string& table, const std::string& column) {
  auto rows = db.Execute("PRAGMA table_info(" + table + ")");
  bool found = false;
  for (; !rows->Bof() && !rows->Eof() && !found; rows->MoveNext())
    found = platform::equalsIgnoreCase(rows->Field("name").toText(), column);
  rows->Close();
  return found;
}

}  // namespace

bool upgradeContactsDatabase(platform::Connection& db) {
  // Another process may add a column between the look and the change: the
  // second look says what the table holds in the end.
  for (const char* column : kApprovalColumns)
    if (!hasColumn(db, "TAPPROVED", column))
      platform::skipOnError([&] { db.ExecuteNonQuery(std::string("ALTER TABLE TAPPROVED ADD COLUMN ") + column + " TEXT"); });
  for (const char* column : kApprovalColumns)
    if (!hasColumn(db, "TAPPROVED", column)) return false;
  return true;
}

void createContactsDatabase(platform::DatabaseProvider& provider, const std::string& path) {
  provider.createDatabase(path, [](platform::Connection& db) {
    createTables(db);
    insertDefaultTemplates(db);
  });
}

void installContactsDatabase(const platform::Environment& env, const std::string& databasePath,
                             const std::string& helpPath) {
  if (!env.database) throw Error(platform::errors::kObjectNotSet, "No database provider to create " + databasePath);
  if (!env.registry) throw Error(platform::errors::kObjectNotSet, "No settings store to record " + databasePath);
  createContactsDatabase(*env.database, databasePath);

  auto& registry = *env.registry;
  platform::HKey handle = 0;
  if (auto status = registry.RegCreateKeyEx(platform::HKEY_CURRENT_USER, kSettingsKey,
                                            platform::reg::kQueryValue | platform::reg::kSetValue, handle);
      status != platform::reg::kSuccess)
    throw settingsError(registry, "open the settings key", status);
  // The key is wrapped only after it opened successfully, so every later exit, including a thrown
  // write failure, closes the handle.
  const OpenKey key(registry, handle);
  Registry settings(env);
  // The values are written in this order, and the first failing write throws; DatabaseFILE can
  // then stay written without HelpFILE.
  for (const auto& [name, value] : {std::pair{"DatabaseFILE", databasePath}, std::pair{"HelpFILE", helpPath}}) {
    if (auto status = settings.SetValueEx(key.get(), name, platform::reg::kSz, value); status != platform::reg::kSuccess)
      throw settingsError(registry, std::string("write ") + name, status);
  }
}

}  // namespace tollgate
