// status: whether a host runs on the mailbox, what it holds, when it last
// scanned and the last problems it met. Reads only: asks the running host,
// or reads the mailbox and the settings when none runs.
#include <unistd.h>

#include <cstdio>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "host/host_control.h"
#include "host/host_lock.h"
#include "host/session.h"
#include "host/setting_values.h"
#include "platform/error.h"

namespace tollgate::cli {

using namespace host;

namespace {

// A shut-down may purge expired mail and send what waits in the Outbox.
constexpr int kStopWaitMs = 120 * 1000;

void printLines(const StatusLines& lines) {
  for (const auto& [name, value] : lines) std::printf("%-16s %s\n", (name + ":").c_str(), value.c_str());
}

// Printed in two steps: what the settings tell comes before the mailbox is
// opened, which on an IMAP account may fail (a server out of reach).
void printOfflineStatus(const Paths& paths, const StoreChoice& mailbox) {
  StatusLines lines;
  auto holder = HostLock::holder(mailbox.folder);
  // A lock without a socket: a command that loaded the add-in itself, or a
  // host of an older version.
  lines.emplace_back("host", holder ? "busy (process " + std::to_string(*holder) + " holds the mailbox)" : "not running");
  auto env = makeEnvironment(paths, {});
  std::string lastRun = "unknown";
  try {
    if (auto value = readSetting(*env.registry, "LastRun")) lastRun = value->text.empty() ? "never" : value->text;
  } catch (const HostError&) {
    // No readable settings: the mailbox's part is still worth showing.
  }
  lines.emplace_back("last scan", lastRun);
  try {
    auto settings = loadSettings(env, paths.hive);
    requireDatabase(env, settings);
    TollgateMain main(env);
    static_cast<SettingsState&>(main) = settings;
    main.lists().open(main.prop_DatabasePath);
    ownAddressWarnings(main, lines);
    main.lists().close();
  } catch (const HostError&) {
    // Without settings or lists there is nothing to warn of.
  }
  // The mailbox the setting means cannot be named, let alone opened.
  if (!mailbox.settingProblem.empty()) lines.emplace_back("store", "unusable: " + mailbox.settingProblem);
  printLines(lines);
  if (!mailbox.settingProblem.empty()) return;
  std::fflush(stdout);
  lines.clear();
  auto store = openMailboxToRead(paths, env);
  mailboxStatus(*store, lines);
  printLines(lines);
}

}  // namespace

int statusCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  args.positionals(0, 0);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  const auto mailbox = storeChoiceOf(paths);
  if (!mailbox.account && mailbox.settingProblem.empty()) requireMaildir(mailbox.maildir);

  StatusLines lines;
  auto collect = [&](const std::string& line) {
    auto tab = line.find('\t');
    lines.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  };
  if (auto code = callRunningHost(paths, "status", {}, {.answer = ConsoleUi::Answer::No}, collect)) {
    printLines(lines);
    return *code;
  }
  printOfflineStatus(paths, mailbox);
  return 0;
}

int stopCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  args.positionals(0, 0);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  const auto mailbox = storeChoiceOf(paths).folder;
  auto pid = HostLock::holder(mailbox);
  if (!callRunningHost(paths, "stop", {}, {.answer = ConsoleUi::Answer::No}))
    fail("no tollgate host runs on " + mailbox.string());
  // The host answers before it shuts down; the mailbox is free once its lock is.
  for (int waited = 0; HostLock::holder(mailbox); waited += 50) {
    if (waited >= kStopWaitMs) fail("the host (process " + std::to_string(pid.value_or(0)) + ") is still shutting down");
    ::usleep(50 * 1000);
  }
  std::printf("stopped the host%s on %s\n", pid ? (" (process " + std::to_string(*pid) + ")").c_str() : "",
              mailbox.c_str());
  return 0;
}

}  // namespace tollgate::cli
