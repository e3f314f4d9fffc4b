#include "host/paths.h"

#include <cstdlib>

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
  if (value && *value == '/') return value;
  return home() / fallback;
}

}  // namespace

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
  paths.maildir = std::filesystem::absolute(paths.maildir);
  paths.hive = platform::regfile::defaultHivePath();
  paths.dataDir = xdgFolder("XDG_DATA_HOME", ".local/share") / "tollgate";
  return paths;
}

}  // namespace tollgate::host
