/*
 * Finds where the host keeps the mailbox, the settings hive and the data folder, and holds the
 * PostgreSQL state choice for the process. chooseState checks the state options and stores them in
 * one function-local static. resolvePaths copies that choice into each Paths it builds, so
 * chooseState must run first for the choice to count. Any fallback to the home folder fails when
 * HOME is unset or empty.
 */
#include "host/paths.h"

#include <cstdlib>

#include "platform/error.h"
#include "platform/postgres/postgres_target.h"
#include "platform/regfile/regfile_registry.h"

namespace tollgate::host {

namespace {

std::filesystem::path home() {
  const char* value = std::getenv("HOME");
  if (!value || !*value) fail("HOME is not set: cannot find the mailbox and the settings");
  return value;
}

// XDG base folders count only when absolute.
std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative or empty value is passed over: XDG_DATA_HOME=data gives ~/.local/share.
  if (value && *value == '/') return value;
  return home() / fallback;
}

StateChoice& chosenState() {
  static StateChoice choice;
  return choice;
}

}  // namespace

void chooseState(StateChoice choice) {
  if (choice.url.empty()) {
    if (!choice.passwordFile.empty() || !choice.passwordCommand.empty() || !choice.caFile.empty())
      usageError("--state-password-file, --state-password-command and --state-ca-file need --state");
  } else {
    platform::withErrorExit([&] { platform::postgres::parsePostgresUrl(choice.url); },
                            [](const platform::Error& e) { usageError(e.description()); });
    if (!choice.passwordFile.empty() && !choice.passwordCommand.empty())
      usageError("give --state-password-file or --state-password-command, not both");
  }
  chosenState() = std::move(choice);
}

Paths resolvePaths(const std::string& maildirOption, const std::string& storeOption) {
  Paths paths;
  paths.store = storeOption;
  paths.maildirGiven = !maildirOption.empty();
  if (paths.maildirGiven) {
    paths.maildir = maildirOption;
  } else if (const char* env = std::getenv("MAILDIR"); env && *env) {
    paths.maildir = env;
  } else {
    paths.maildir = home() / "Maildir";
  }
  // A relative --maildir or $MAILDIR is made absolute against the current working directory.
  paths.maildir = std::filesystem::absolute(paths.maildir);
  paths.hive = platform::regfile::defaultHivePath();
  paths.dataDir = xdgFolder("XDG_DATA_HOME", ".local/share") / "tollgate";
  paths.state = chosenState();
  // With --state, messages that name the hive name the URL instead.
  if (!paths.state.url.empty()) paths.hive = paths.state.url;
  return paths;
}

}  // namespace tollgate::host
