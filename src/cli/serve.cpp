// serve: one worker of many that share the accounts of one PostgreSQL
// database (host/account_worker.h), and the commands that fill the
// accounts table and show who holds what.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/signals.h"
#include "host/account_worker.h"
#include "host/accounts.h"
#include "host/setting_values.h"
#include "platform/event_loop.h"
#include "platform/error.h"

namespace tollgate::cli {

using namespace host;

namespace {

std::chrono::milliseconds secondsFlag(const std::string& flag, const std::string& text) {
  double seconds = 0;
  try {
    std::size_t used = 0;
    seconds = std::stod(text, &used);
    if (used != text.size()) seconds = -1;
  } catch (const std::exception&) {
    seconds = -1;
  }
  if (!(seconds >= 0.1 && seconds <= 86400))
    usageError("serve: " + flag + " takes seconds from 0.1 to 86400, not \"" + text + "\"");
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

// The database's login flags; the URL comes after them, as a positional.
StateChoice databaseLogin(Arguments& args) {
  StateChoice login{.url = "",
                    .passwordFile = args.value("--state-password-file").value_or(""),
                    .passwordCommand = args.value("--state-password-command").value_or(""),
                    .caFile = args.value("--state-ca-file").value_or("")};
  if (!login.passwordFile.empty() && !login.passwordCommand.empty())
    usageError("serve: --state-password-file and --state-password-command exclude each other");
  return login;
}

// The table's commands wait as long as a person would.
template <typename Work>
int onTable(const WorkerOptions& options, Work work) {
  auto access = options.access();
  access.answerTimeoutMs = 30000;
  platform::withErrorExit(
      [&] {
        PostgresSession db(options.target("tollgate"), access);
        createAccountsSchema(db);
        work(db);
      },
      [](const platform::Error& e) { fail(e.description()); });
  return 0;
}

std::string accountLine(const Account& account) {
  return std::to_string(account.id) + " " + account.storeUrl + (account.enabled ? "" : " (disabled)");
}

void printStatus(const LeaseStatus& status) {
  std::printf("%zu worker%s\n", status.workers.size(), status.workers.size() == 1 ? "" : "s");
  for (const auto& worker : status.workers) {
    std::printf("worker %s on %s, process %ld, since %s UTC, last seen %s UTC: %zu account%s\n", worker.name.c_str(),
                worker.host.c_str(), worker.pid, worker.started.c_str(), worker.lastSeen.c_str(),
                worker.accounts.size(), worker.accounts.size() == 1 ? "" : "s");
    for (int id : worker.accounts)
      for (const auto& account : status.accounts)
        if (account.id == id) std::printf("  %s\n", accountLine(account).c_str());
  }
  std::printf("%zu account%s held by no worker\n", status.unheld.size(), status.unheld.size() == 1 ? "" : "s");
  for (const auto& account : status.unheld) std::printf("  %s\n", accountLine(account).c_str());
}

std::filesystem::path thisProgram() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) fail("cannot find this program's path: " + error.message());
  return program;
}

std::string defaultWorkerName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + ":" + std::to_string(::getpid());
}

int runWorker(WorkerOptions options) {
  const auto& login = options.database;
  options.program = thisProgram();
  options.accountsDir = resolvePaths("").dataDir / "accounts";
  // The table must be reachable before the worker settles in; later
  // outages it rides out.
  onTable(options, [](PostgresSession&) {});

  StopSignals signals;
  platform::PollEventLoop loop;
  AccountWorker worker(loop, options);
  signals.attach(loop, [&loop] { loop.stop(); });
  worker.start();
  std::fprintf(stderr, "tollgate: serving accounts from %s as worker %s (process %ld); stop with SIGTERM\n",
               login.url.c_str(), options.name.c_str(), static_cast<long>(::getpid()));
  loop.run();
  signals.detach();
  worker.shutdown();
  return 0;
}

}  // namespace

int serveCommand(Arguments& args) {
  auto add = args.value("--add");
  auto enable = args.value("--enable");
  auto disable = args.value("--disable");
  bool status = args.flag("--status");
  auto accountPasswordFile = args.value("--account-password-file");
  auto accountPasswordCommand = args.value("--account-password-command");
  auto accountSettings = args.values("--account-setting");
  const int actions = !!add + !!enable + !!disable + status;
  if (actions > 1) usageError("serve: --add, --enable, --disable and --status exclude each other");
  if (!add && (accountPasswordFile || accountPasswordCommand || !accountSettings.empty()))
    usageError("serve: --account-password-file, --account-password-command and --account-setting go with --add");
  auto name = args.value("--name");
  auto interval = args.value("--interval");
  auto grace = args.value("--stop-grace");
  if (actions > 0 && (name || interval || grace))
    usageError("serve: --name, --interval and --stop-grace are the worker's, not the table commands'");
  auto login = databaseLogin(args);
  const auto words = args.positionals(0, 1);
  if (words.empty()) usageError("serve: the database URL is missing (postgresql://USER@HOST/DATABASE)");
  login.url = words[0];
  requireServeDatabaseUrl(login.url);
  WorkerOptions options{.database = login, .name = name.value_or(defaultWorkerName())};
  if (actions == 0) {
    if (interval) options.interval = secondsFlag("--interval", *interval);
    if (grace) options.stopGrace = secondsFlag("--stop-grace", *grace);
    return runWorker(options);
  }
  return onTable(options, [&](PostgresSession& db) {
    if (add) {
      if (accountPasswordFile && accountPasswordCommand)
        usageError("serve: --account-password-file and --account-password-command exclude each other");
      int id = addAccount(db, {.storeUrl = *add,
                               .passwordFile = accountPasswordFile.value_or(""),
                               .passwordCommand = accountPasswordCommand.value_or(""),
                               .settings = accountSettings});
      std::printf("added account %d: %s\n", id, add->c_str());
    } else if (enable || disable) {
      setAccountEnabled(db, enable ? *enable : *disable, !!enable);
      std::printf("%s account %s\n", enable ? "enabled" : "disabled", (enable ? *enable : *disable).c_str());
    } else {
      printStatus(leaseStatus(db));
    }
  });
}

}  // namespace tollgate::cli
