/*
 * Builds the services a host runs with, and the start checks that stop it with one line telling
 * the person what to do. Whether paths.state.url is set picks the storage backends together. When
 * it is empty they are the hive file, SQLite and each store's own files. When it is set they are
 * the PostgreSQL schema for the settings hive, the contacts databases and the side stores, all
 * with the access that stateAccess builds. The checks go from the Maildir through the settings key
 * to the contacts database, and each ends in fail.
 */
#include "host/environment.h"

#include "host/setting_values.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/http/curl_http_client.h"
#include "platform/postgres/postgres_database.h"
#include "platform/postgres/postgres_hive.h"
#include "platform/postgres/postgres_side_store.h"
#include "platform/regfile/regfile_registry.h"
#include "platform/shell/desktop_shell.h"
#include "platform/sqlite/sqlite_database.h"
#include "settings/registry.h"

namespace tollgate::host {

namespace reg = platform::reg;

// The command-line face: boxes on the console and a poll loop.
HostFace consoleFace(ConsoleUi::Options ui) {
  return {.ui = std::make_shared<ConsoleUi>(ui), .loop = std::make_shared<platform::PollEventLoop>()};
}

platform::Environment makeEnvironment(const Paths& paths, ConsoleUi::Options ui) {
  return makeHostEnvironment(paths, consoleFace(ui));
}

namespace {

// The password command is split into words by commandWords before it reaches the PostgreSQL
// access.
platform::postgres::PostgresAccess stateAccess(const StateChoice& state) {
  return {.passwordFile = state.passwordFile,
          .passwordCommand = commandWords(state.passwordCommand),
          .caFile = state.caFile};
}

std::shared_ptr<platform::RegistryApi> settingsHive(const Paths& paths) {
  if (paths.state.url.empty()) return std::make_shared<platform::regfile::RegFileRegistry>(paths.hive.string());
  return std::make_shared<platform::postgres::PostgresHive>(paths.state.url, stateAccess(paths.state));
}

std::shared_ptr<platform::DatabaseProvider> contactsDatabases(const Paths& paths) {
  if (paths.state.url.empty()) return std::make_shared<platform::sqlite::SqliteDatabaseProvider>();
  return std::make_shared<platform::postgres::PostgresDatabaseProvider>(stateAccess(paths.state));
}

}  // namespace

platform::Environment makeHostEnvironment(const Paths& paths, HostFace face) {
  return platform::Environment{
      .ui = std::move(face.ui),
      .clock = std::make_shared<platform::SystemClock>(),
      .loop = std::move(face.loop),
      .registry = settingsHive(paths),
      .database = contactsDatabases(paths),
      .http = std::make_shared<platform::http::CurlHttpClient>(),
      .shell = std::make_shared<platform::shell::DesktopShell>(),
  };
}

platform::store_common::SideStoreMaker sideStores(const Paths& paths) {
  if (paths.state.url.empty()) return {};
  return platform::postgres::PostgresSideStore::maker(paths.state.url, stateAccess(paths.state));
}

void requireMaildir(const std::filesystem::path& maildir) {
  std::error_code ignored;
  // Errors of the check are ignored, so a directory that cannot be examined counts as missing.
  for (const char* sub : {"cur", "new", "tmp"})
    if (!std::filesystem::is_directory(maildir / sub, ignored))
      fail("no Maildir at " + maildir.string() + " (" + sub + "/ is missing); run `tollgate install` or pass --maildir");
}

void requireSettingsKey(platform::RegistryApi& registry, const std::filesystem::path& hive) {
  platform::ScopedKey key(registry);
  // Opening for query shows that the key is there and readable; a missing key and a failing hive
  // get different messages.
  auto status = key.open(platform::HKEY_CURRENT_USER, kSettingsKey, reg::kQueryValue);
  if (status == reg::kSuccess) return;
  if (status == reg::kFileNotFound)
    fail("no settings in " + hive.string() + "; run `tollgate install` first");
  auto detail = registry.lastErrorMessage();
  // When the registry gives no message, the numeric status is shown instead.
  fail("cannot read the settings hive " + hive.string() + ": " +
       (detail.empty() ? "registry status " + std::to_string(status) : detail));
}

SettingsState loadSettings(const platform::Environment& env, const std::filesystem::path& hive) {
  requireSettingsKey(*env.registry, hive);
  SettingsState settings;
  Registry(env).qregLoadValues(settings);
  return settings;
}

bool contactsDatabaseExists(const platform::Environment& env, const std::string& path) {
  // A path that is not a PostgreSQL URL is a file, and the answer is whether it exists.
  if (!platform::postgres::isPostgresUrl(path)) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
  }
  // A schema is the account's contacts database once it holds the lists;
  // a server that cannot be reached says so at the next step.
  bool found = true;
  platform::withErrorExit(
      [&] {
        auto connection = env.database->createConnection();
        connection->Open(path);
        auto columns = connection->Execute("PRAGMA table_info(TAPPROVED)");
        // If table_info returns any column, the schema holds TAPPROVED.
        found = !columns->Eof();
        columns->Close();
      },
      [&](const platform::Error& e) { found = e.category() != platform::ErrorCategory::kNotFound; });
  return found;
}

void requireDatabase(const platform::Environment& env, const SettingsState& settings) {
  const auto& path = settings.prop_DatabasePath;
  if (path.empty()) fail("the DatabaseFILE setting is empty; run `tollgate install`");
  if (!contactsDatabaseExists(env, path))
    fail("contacts database not found: " + path + " (setting DatabaseFILE); run `tollgate install`");
  platform::withErrorExit(
      [&] {
        auto connection = env.database->createConnection();
        connection->Open(path);
        // Each of the four tables must answer a count, and its result is closed at once. The first
        // failure ends in fail with the error's description.
        for (const char* table : {"TAPPROVED", "TBANNED", "TGROUP", "TTGMESSAGES"})
          connection->Execute(std::string("SELECT COUNT(*) AS n FROM ") + table)->Close();
        connection->Close();
      },
      [&](const platform::Error& e) { fail("contacts database " + path + " cannot be used: " + e.description()); });
}

}  // namespace tollgate::host
