// config get|set: single values of the settings key with their types. While
// a host runs, the request goes to it: a host writes its settings back when
// it stops, so a value changed under it would be lost.
#include <cstdio>

#include "cli/commands.h"
#include "host/host_control.h"
#include "host/host_lock.h"

namespace tollgate::cli {

using namespace host;

int configCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  auto words = args.positionals(2, 3);
  requireConfigWords(words);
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
