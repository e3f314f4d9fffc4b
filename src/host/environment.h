// What a host stands on before it opens a mailbox: its face (how it shows
// the person things and delivers events), the real services, and the
// checks that end in one line naming what a person must mend.
//
//   auto env = makeHostEnvironment(paths, {.ui = ui, .loop = loop});
//   auto settings = loadSettings(env, paths.hive);   // fails without `tollgate install`
//   requireDatabase(env, settings);
#pragma once

#include <filesystem>
#include <memory>

#include "host/console_ui.h"
#include "host/paths.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/registry_api.h"
#include "platform/store_common/side_store.h"
#include "settings/settings.h"

namespace tollgate::host {

// What a host shows the person with and delivers events on: the console
// and a poll loop for the command line, the window and Qt's loop for the
// desktop.
struct HostFace {
  std::shared_ptr<platform::Ui> ui;
  std::shared_ptr<platform::EventLoop> loop;
};
HostFace consoleFace(ConsoleUi::Options ui);

// The program's services: the face's message boxes and loop, the system
// clock, the hive file of `paths` and SQLite (with --state, both in the
// PostgreSQL schema), libcurl and xdg-open.
platform::Environment makeHostEnvironment(const Paths& paths, HostFace face);
platform::Environment makeEnvironment(const Paths& paths, ConsoleUi::Options ui);

// Where the mail stores keep item data and delivery records: with --state
// the PostgreSQL schema, else nothing (each store's own SQLite file).
platform::store_common::SideStoreMaker sideStores(const Paths& paths);

// Fails unless `maildir` is a Maildir (cur/, new/ and tmp/).
void requireMaildir(const std::filesystem::path& maildir);
// Fails unless the hive can be read and holds the settings key.
void requireSettingsKey(platform::RegistryApi& registry, const std::filesystem::path& hive);
// The settings as the add-in loads them (requireSettingsKey first).
SettingsState loadSettings(const platform::Environment& env, const std::filesystem::path& hive);
// Whether a contacts database is at `path`: a file, or a schema holding
// the contact lists.
bool contactsDatabaseExists(const platform::Environment& env, const std::string& path);
// Fails unless the DatabaseFILE of `settings` names a contacts database
// that opens and holds the contact lists.
void requireDatabase(const platform::Environment& env, const SettingsState& settings);

}  // namespace tollgate::host
