// config get|set: single values of the settings key with their types. While
// a host runs, the request goes to it: a host writes its settings back when
// it stops, so a value changed under it would be lost.
#include <cstdio>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/host_control.h"
#include "cli/host_lock.h"
#include "cli/setting_values.h"
#include "settings/registry.h"
#include "platform/text.h"

namespace tollgate::cli {

namespace reg = platform::reg;

namespace {

const char* typeName(std::uint32_t type) { return type == reg::kDword ? "REG_DWORD" : "REG_SZ"; }

void checkWords(const std::vector<std::string>& words) {
  if (words.empty()) usageError("config: get or set is missing");
  const std::string& action = words[0];
  if (action != "get" && action != "set") usageError("config: unknown action " + action + " (get or set)");
  if (action == "get" && words.size() != 2) usageError("config get takes one NAME");
  if (action == "set" && words.size() != 3) usageError("config set takes NAME and VALUE");
}

}  // namespace

std::vector<std::string> configureSettings(platform::RegistryApi& registry, const std::filesystem::path& hive,
                                           const std::vector<std::string>& words) {
  checkWords(words);
  requireSettingsKey(registry, hive);
  const SettingRow* row = findSetting(words[1]);
  if (!row) usageError("config: unknown setting " + words[1]);
  const std::string name = row->name;
  auto current = readSetting(registry, name);
  if (words[0] == "get") {
    // The key of bounce keys and release tokens: whoever reads it can release
    // held mail by mail.
    if (platform::equalsIgnoreCase(name, "TokenSecret")) fail("the setting TokenSecret is a secret and is not shown");
    if (!current) fail("the setting " + name + " is not set in " + hive.string());
    return {current->text};
  }
  // A value keeps the type it was stored with (NoSignature starts as a number).
  auto type = current ? current->type : savedType(*row);
  auto stored = writeSetting(registry, name, {type, words[2]});
  return {name + " = " + stored.text + " (" + typeName(type) + ")"};
}

std::vector<std::string> configureRunning(Session& session, const std::vector<std::string>& words) {
  checkWords(words);
  TollgateMain& main = session.main();
  if (words[0] == "set") main.settingsStore().regSaveValues(main, false);
  auto lines = configureSettings(*main.env().registry, session.paths().hive, words);
  // Loading back what was just saved changes only the value set, and puts
  // it through the same checks as at start-up.
  if (words[0] == "set") main.settingsStore().qregLoadValues(main);
  return lines;
}

int configCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  auto words = args.positionals(2, 3);
  checkWords(words);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));

  std::optional<HostLock> lock;
  // The mailbox's host keeps the settings in memory and saves them at
  // shut-down: a change goes through it, or waits for it to end.
  const auto mailbox = storeChoiceOf(paths).folder;
  if (std::filesystem::is_directory(mailbox)) {
    if (auto code = callRunningHost(paths, "config", words, {.answer = ConsoleUi::Answer::No})) return *code;
    lock.emplace(HostLock::acquire(mailbox, "change the settings"));
  }
  auto env = makeEnvironment(paths, {});
  for (const auto& line : configureSettings(*env.registry, paths.hive, words)) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace tollgate::cli
