// The requests a host serves that work on the add-in as a person would:
// a toolbar click on chosen messages, and a change of the settings.
#include <map>

#include "addin/tollgate_main.h"
#include "host/host_control.h"
#include "host/setting_values.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace tollgate::host {

namespace reg = platform::reg;

namespace {

const char* typeName(std::uint32_t type) { return type == reg::kDword ? "REG_DWORD" : "REG_SZ"; }

using Handler = void (TollgateMain::*)();

const std::map<std::string, Handler> kToolbarHandlers = {
    {"approve", &TollgateMain::oBtnApprove_Click},
    {"ban", &TollgateMain::oBtnBan_Click},
    {"approve-domain", &TollgateMain::oBtnApproveDomain_Click},
    {"ban-domain", &TollgateMain::oBtnBanDomain_Click},
    {"challenge", &TollgateMain::oBtnChallenge_Click},
};

}  // namespace

CommandOutcome clickToolbarButton(Session& session, const std::string& command, const std::string& folderName,
                                  const std::vector<std::string>& ids) {
  auto folder = folderByName(session.application(), folderName);
  const std::string where = canonicalFolderName(folderName);
  std::vector<std::string> missing;
  auto selection = itemsWithIds(*folder, where, ids, missing);
  if (!missing.empty()) usageError(command + ": no message " + platform::joinWith(missing, ", ") + " in " + where);
  session.explorer().show(folder, selection);
  (session.main().*kToolbarHandlers.at(command))();
  return session.main().lastCommandOutcome;
}

std::string outcomeLine(const CommandOutcome& outcome) {
  if (outcome.failedEntirely()) fail(describeOutcome(outcome));
  return describeOutcome(outcome);
}

void requireConfigWords(const std::vector<std::string>& words) {
  if (words.empty()) usageError("config: get or set is missing");
  const std::string& action = words[0];
  if (action != "get" && action != "set") usageError("config: unknown action " + action + " (get or set)");
  if (action == "get" && words.size() != 2) usageError("config get takes one NAME");
  if (action == "set" && words.size() != 3) usageError("config set takes NAME and VALUE");
}

std::vector<std::string> configureSettings(platform::RegistryApi& registry, const std::filesystem::path& hive,
                                           const std::vector<std::string>& words) {
  requireConfigWords(words);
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
  requireConfigWords(words);
  TollgateMain& main = session.main();
  if (words[0] == "set") main.settingsStore().regSaveValues(main, false);
  auto lines = configureSettings(*main.env().registry, session.paths().hive, words);
  // Loading back what was just saved changes only the value set, and puts
  // it through the same checks as at start-up.
  if (words[0] == "set") main.settingsStore().qregLoadValues(main);
  return lines;
}

}  // namespace tollgate::host
