// config get|set: single values of the settings key with their types. A
// running host writes every setting back when it stops, so changing them
// under it would be lost: config refuses while one runs.
#include <cstdio>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/host_lock.h"
#include "cli/setting_values.h"
#include "platform/text.h"

namespace tollgate::cli {

namespace reg = platform::reg;

namespace {

const char* typeName(std::uint32_t type) { return type == reg::kDword ? "REG_DWORD" : "REG_SZ"; }

}  // namespace

int configCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto words = args.positionals(2, 3);
  const std::string& action = words[0];
  if (action != "get" && action != "set") usageError("config: unknown action " + action + " (get or set)");
  if (action == "get" && words.size() != 2) usageError("config get takes one NAME");
  if (action == "set" && words.size() != 3) usageError("config set takes NAME and VALUE");
  auto paths = resolvePaths(maildir.value_or(""));

  std::optional<HostLock> lock;
  if (std::filesystem::is_directory(paths.maildir)) lock.emplace(HostLock::acquire(paths.maildir, "change the settings"));
  auto env = makeEnvironment(paths, {});
  requireSettingsKey(*env.registry, paths.hive);
  const std::string name = settingName(words[1]);
  auto current = readSetting(*env.registry, name);

  if (action == "get") {
    // The key of bounce keys and release tokens: whoever reads it can release
    // held mail by mail.
    if (platform::equalsIgnoreCase(name, "TokenSecret")) fail("the setting TokenSecret is a secret and is not shown");
    if (!current) fail("the setting " + name + " is not set in " + paths.hive.string());
    std::printf("%s\n", current->text.c_str());
    return 0;
  }
  auto type = current ? std::optional<std::uint32_t>(current->type) : settingType(name);
  if (!type) usageError("config: unknown setting " + name);
  writeSetting(*env.registry, name, {*type, words[2]});
  std::printf("%s = %s (%s)\n", name.c_str(), words[2].c_str(), typeName(*type));
  return 0;
}

}  // namespace tollgate::cli
