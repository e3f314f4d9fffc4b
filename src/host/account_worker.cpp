/*
 * Runs the `serve` worker loop on an event loop. One timer calls tick, which connects with
 * back-off, sends heartbeats and, once the settle time has passed, balances the held accounts
 * against the fair share. A faster timer calls superviseHosts, which reaps children, relaunches
 * failed hosts and releases accounts whose stopped hosts have ended. Each held account has a Host
 * record in hosts_, keyed by account id; its pid is -1 while no child runs. A host always runs
 * `install` first and switches to `run` once install exits with 0. Losing the session kills every
 * child at once and drops the records without unlocking.
 */
#include "host/account_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "host/setting_values.h"
#include "platform/error.h"
#include "platform/log.h"

extern char** environ;

namespace tollgate::host {

namespace log = platform::log;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How often children are reaped and due relaunches or kills happen; shutdown also polls at this
// rate.
constexpr milliseconds kSuperviseEvery{100};
// A host that ran this long counts as healthy again: its next failure
// starts the back-off from the beginning.
constexpr std::chrono::seconds kHealthyRun{60};

std::string accountName(const Account& account) {
  return "account " + std::to_string(account.id) + " (" + account.storeUrl + ")";
}

// Doubles from interval once per failure after the first, capped at maxBackoff. With 5000 and
// 60000: failures 0 or 1 give 5000, 3 gives 20000, and 5 doubles to 80000 and is capped to 60000.
milliseconds backoff(const WorkerOptions& options, int failures) {
  auto delay = options.interval;
  for (int n = 1; n < failures && delay < options.maxBackoff; ++n) delay *= 2;
  return std::min(delay, options.maxBackoff);
}

// "ended" covers statuses that are neither a normal exit nor a signal death.
std::string describeExit(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was killed by ") + ::strsignal(WTERMSIG(status));
  return "ended";
}

// The environment of an account's host: the worker's, with a local folder
// of the account's own for what stays on the machine (its host lock).
std::vector<std::string> hostEnvironment(const std::filesystem::path& folder) {
  // Any inherited XDG_DATA_HOME is dropped, so the child sees exactly one, pointing at the
  // account's folder.
  std::vector<std::string> env;
  for (char** var = environ; *var; ++var) {
    std::string entry = *var;
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  return env;
}

// The pointers point into `strings`, which must outlive them and stay unmodified; the list is
// null-terminated as execve expects.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv` as a child that dies with this process (so it can never
// outlive the session holding its account) in a process group of its own
// (a Ctrl-C meant for the worker reaches it only through the worker).
pid_t spawnBoundChild(std::vector<std::string> argv, std::vector<std::string> env) {
  // Both arrays are built before fork so the child does not allocate. They stay valid because argv
  // and env live until this function returns.
  auto args = pointersTo(argv);
  auto vars = pointersTo(env);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent gets the child's pid, or -1 when fork failed; launch treats a negative pid as a
  // failed start.
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here to exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent is already gone, the child has been reparented, so getppid no longer matches and
  // PR_SET_PDEATHSIG would never fire.
  if (::getppid() != parent) ::_exit(127);  // the worker died before the line above
  ::setpgid(0, 0);
  // dup2 clears close-on-exec on descriptor 0, so only the extra descriptor closes at exec. A
  // failed execve exits 127, which hostEnded counts as a failure.
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) ::dup2(null, 0);
  ::execve(args[0], args.data(), vars.data());
  ::_exit(127);
}

}  // namespace

// At least 2000 ms; with the default interval of 5000 it is 5000.
milliseconds WorkerOptions::queryTimeout() const { return std::max(interval, milliseconds(2000)); }

// Default: 5000 + 2 × 5000 = 15000 ms. With an interval of 1000: 1000 + 2 × 2000 = 5000 ms.
milliseconds WorkerOptions::settleTime() const { return interval + 2 * queryTimeout(); }

platform::postgres::PostgresTarget WorkerOptions::target(const std::string& schema) const {
  return platform::postgres::parsePostgresUrl(database.url + "?schema=" + schema);
}

// timeoutSeconds never drops below 2. A 5000 ms query timeout gives 5 s and 5000 ms.
platform::postgres::PostgresAccess WorkerOptions::access() const {
  return {.passwordFile = database.passwordFile,
          .passwordCommand = commandWords(database.passwordCommand),
          .caFile = database.caFile,
          .timeoutSeconds = static_cast<int>(std::max<long long>(2, queryTimeout().count() / 1000)),
          .answerTimeoutMs = static_cast<int>(queryTimeout().count())};
}

// Any '?' is refused outright. The URL is then test-parsed with the schema appended, so a parse
// error becomes a usage error rather than a runtime one.
void requireServeDatabaseUrl(const std::string& url) {
  if (url.find('?') != std::string::npos)
    usageError("the database URL of serve names no schema: the accounts are in \"tollgate\", each one's state in its own");
  platform::withErrorExit([&] { platform::postgres::parsePostgresUrl(url + "?schema=tollgate"); },
                          [](const platform::Error& e) { usageError(e.description()); });
}

std::vector<std::string> accountCommand(const WorkerOptions& options, const Account& account,
                                        const std::vector<std::string>& words) {
  std::vector<std::string> argv{options.program.string()};
  argv.insert(argv.end(), words.begin(), words.end());
  // Order: program, the words, --store, --state, then the optional credential flags, each given
  // only when configured.
  argv.insert(argv.end(), {"--store", account.storeUrl});
  // Any worker may run the account: its settings, contacts and side store
  // are in the account's schema, not on this machine.
  argv.insert(argv.end(), {"--state", options.target("account_" + std::to_string(account.id)).text()});
  if (!options.database.passwordFile.empty())
    argv.insert(argv.end(), {"--state-password-file", options.database.passwordFile});
  if (!options.database.passwordCommand.empty())
    argv.insert(argv.end(), {"--state-password-command", options.database.passwordCommand});
  if (!options.database.caFile.empty()) argv.insert(argv.end(), {"--state-ca-file", options.database.caFile});
  return argv;
}

// pid is -1 whenever no child runs. startedAt is the latest launch, used for the healthy-run reset
// and the newest-first hand-back. nextStart is when a dead host may launch again, and killAt is
// when a stopping one gets SIGKILL.
struct AccountWorker::Host {
  Account account;
  Step step = Step::Install;
  pid_t pid = -1;
  int failures = 0;
  Clock::time_point startedAt{}, nextStart{};
  bool stopping = false;
  Clock::time_point killAt{};
};

AccountWorker::AccountWorker(platform::EventLoop& loop, WorkerOptions options)
    : loop_(loop), options_(std::move(options)) {}

AccountWorker::~AccountWorker() { killAllHosts(); }

void AccountWorker::start() {
  // Both repeating timers share this token; shutdown resets it before it stops the hosts.
  timers_ = std::make_shared<int>(0);
  // The first tick is posted so the worker does not wait a full interval before connecting.
  loop_.post([this] { tick(); });
  platform::repeatEvery(loop_, static_cast<int>(options_.interval.count()), timers_, [this] { tick(); });
  platform::repeatEvery(loop_, static_cast<int>(kSuperviseEvery.count()), timers_, [this] { superviseHosts(); });
}

void AccountWorker::tick() {
  // Without a session nothing else happens, and a reconnect is tried only once the back-off has
  // passed.
  if (!db_) {
    if (Clock::now() >= nextConnect_) connect();
    return;
  }
  try {
    heartbeat(*db_, workerId_);
    // A heartbeat goes out on every tick, but claiming or handing back waits for settleTime after
    // each connect.
    if (Clock::now() - connectedAt_ >= options_.settleTime()) balance();
  } catch (const platform::Error& e) {
    // Only a broken session costs the hosts; any other query error is logged and the next tick
    // tries again.
    if (db_->broken()) loseSession(e.description());
    else log::warning("serve: " + e.description());
  }
}

void AccountWorker::connect() {
  try {
    auto db = std::make_unique<PostgresSession>(options_.target("tollgate"), options_.access());
    createAccountsSchema(*db);
    // The buffer is zeroed and gethostname is given one byte less, so the name stays terminated
    // even when truncated.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    workerId_ = registerWorker(*db, options_.name, host, static_cast<long>(::getpid()));
    // The session becomes db_ only after the schema and registration succeeded; on an exception
    // the local one is destroyed.
    db_ = std::move(db);
    connectedAt_ = Clock::now();
    connectFailures_ = 0;
    // A session that closes between two ticks is noticed at once.
    watch_ = loop_.watchReadable(db_->socket(), [this] {
      if (db_ && !db_->stillConnected()) loseSession("the database closed the connection");
    });
    log::info("serve: worker " + options_.name + " joined; it takes accounts in " +
              std::to_string(options_.settleTime().count()) + " ms");
  } catch (const platform::Error& e) {
    ++connectFailures_;
    nextConnect_ = Clock::now() + backoff(options_, connectFailures_);
    log::warning("serve: " + e.description() + "; trying again in " +
                 std::to_string(backoff(options_, connectFailures_).count()) + " ms");
  }
}

void AccountWorker::loseSession(const std::string& why) {
  // The locks went with the session: another worker may hold these
  // accounts any moment now, so their hosts end without a grace.
  const auto count = hosts_.size();
  killAllHosts();
  loop_.unwatch(watch_);
  db_.reset();
  // The first reconnect waits one interval; later failures back off through connect.
  nextConnect_ = Clock::now() + options_.interval;
  log::warning("serve: lost the database session (" + why + "); killed " + std::to_string(count) +
               " host(s) and let go of their accounts");
}

void AccountWorker::balance() {
  const auto accounts = allAccounts(*db_);
  int enabled = 0;
  for (const auto& account : accounts) enabled += account.enabled;
  const int workers = std::max(1, liveWorkerCount(*db_));
  // Rounded up: 7 enabled accounts over 3 workers give a share of 3.
  const int share = (enabled + workers - 1) / workers;

  int running = 0;
  for (auto& [id, host] : hosts_) {
    auto now = std::find_if(accounts.begin(), accounts.end(), [id = id](const Account& a) { return a.id == id; });
    // Hosts already stopping are skipped by the count, and stopHost ignores a second stop.
    if (now == accounts.end() || !now->enabled) {
      if (!host->stopping) log::info("serve: " + accountName(host->account) + " was disabled or removed; stopping its host");
      stopHost(*host);
    } else if (!host->stopping) {
      ++running;
    }
  }
  // With share 3 and slack 1, holding 5 hands back 2, while holding 4 changes nothing.
  if (running > share + options_.slack) {
    // Handed back down to the share itself, so that a worker that joined
    // gets as many as the others; the newest hosts go first.
    std::vector<Host*> newest;
    for (auto& [id, host] : hosts_)
      if (!host->stopping) newest.push_back(host.get());
    std::sort(newest.begin(), newest.end(), [](Host* a, Host* b) { return a->startedAt > b->startedAt; });
    for (int n = 0; n < running - share; ++n) {
      log::info("serve: handing back " + accountName(newest[n]->account) + " (share " + std::to_string(share) + ")");
      stopHost(*newest[n]);
    }
  } else if (running < share) {
    claim(share - running);
  }
}

void AccountWorker::claim(int wanted) {
  for (const auto& account : claimableAccounts(*db_, wanted)) {
    // Accounts already held here, or whose lock another session holds, are skipped, so fewer than
    // `wanted` may start.
    if (hosts_.count(account.id)) continue;
    if (!tryLockAccount(*db_, account.id)) continue;
    startHost(account);
  }
}

void AccountWorker::startHost(const Account& account) {
  auto host = std::make_unique<Host>();
  host->account = account;
  host->nextStart = Clock::now();
  log::info("serve: took " + accountName(account));
  // The record is placed in hosts_ before launch, so launch works on the map's own object.
  auto& placed = *(hosts_[account.id] = std::move(host));
  launch(placed);
}

void AccountWorker::launch(Host& host) {
  const auto folder = options_.accountsDir / std::to_string(host.account.id);
  std::error_code ignored;
  // Errors are ignored here; a folder that cannot be made shows up as a failing child.
  std::filesystem::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);
  std::vector<std::string> words;
  if (host.step == Step::Install) {
    words = {"install"};
    // The password source and the account's settings are the table's:
    // written again at each claim, so a change there reaches the host.
    if (!host.account.passwordFile.empty())
      words.insert(words.end(), {"--setting", "StorePasswordFile=" + host.account.passwordFile});
    if (!host.account.passwordCommand.empty())
      words.insert(words.end(), {"--setting", "StorePasswordCommand=" + host.account.passwordCommand});
    for (const auto& setting : host.account.settings) words.insert(words.end(), {"--setting", setting});
  } else {
    words = {"run"};
  }
  host.pid = spawnBoundChild(accountCommand(options_, host.account, words), hostEnvironment(folder));
  host.startedAt = Clock::now();
  // A failed fork leaves pid at -1, so superviseHosts retries after the back-off.
  if (host.pid < 0) {
    log::warning("serve: cannot start the host of " + accountName(host.account) + ": " + std::strerror(errno));
    host.nextStart = Clock::now() + backoff(options_, ++host.failures);
  } else if (host.step == Step::Run) {
    log::info("serve: " + accountName(host.account) + " runs in process " + std::to_string(host.pid));
  }
}

void AccountWorker::stopHost(Host& host) {
  if (host.stopping) return;
  host.stopping = true;
  // With pid -1 there is nothing to signal, and the next supervise pass releases the account at
  // once.
  host.killAt = Clock::now() + options_.stopGrace;
  // Released by superviseHosts once the host has ended.
  if (host.pid > 0) ::kill(host.pid, SIGTERM);
}

void AccountWorker::release(int accountId) {
  // The record goes first. Without a session the lock is gone already, so there is nothing to
  // unlock.
  hosts_.erase(accountId);
  if (!db_) return;
  try {
    unlockAccount(*db_, accountId);
    log::info("serve: let go of account " + std::to_string(accountId));
  } catch (const platform::Error& e) {
    if (db_->broken()) loseSession(e.description());
    else log::warning("serve: cannot let go of account " + std::to_string(accountId) + ": " + e.description());
  }
}

void AccountWorker::superviseHosts() {
  for (int status = 0;;) {
    // Reaps every ended child without blocking. Pids with no matching host, such as children
    // already waited on, are ignored.
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    for (auto& [id, host] : hosts_)
      if (host->pid == pid) {
        hostEnded(*host, status);
        break;
      }
  }
  const auto now = Clock::now();
  // Releases are collected and done after the loop, because release erases from hosts_.
  std::vector<int> done;
  for (auto& [id, host] : hosts_) {
    if (host->stopping && host->pid < 0) done.push_back(id);
    else if (host->stopping && now >= host->killAt) ::kill(host->pid, SIGKILL);
    else if (!host->stopping && host->pid < 0 && now >= host->nextStart) launch(*host);
  }
  for (int id : done) release(id);
}

void AccountWorker::hostEnded(Host& host, int status) {
  host.pid = -1;
  // A stopping host is left for superviseHosts to release.
  if (host.stopping) return;
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A successful install moves on to run at once; any other end, including a clean exit of run,
  // counts as a failure.
  if (host.step == Step::Install && ok) {
    host.step = Step::Run;
    host.nextStart = Clock::now();
    return;
  }
  // After a run of 60 s or more, failures restart at 1, so the next delay is one interval.
  if (Clock::now() - host.startedAt >= kHealthyRun) host.failures = 0;
  const auto delay = backoff(options_, ++host.failures);
  host.nextStart = Clock::now() + delay;
  log::warning("serve: the " + std::string(host.step == Step::Install ? "install" : "host") + " of " +
               accountName(host.account) + " " + describeExit(status) + "; again in " + std::to_string(delay.count()) +
               " ms");
}

void AccountWorker::killAllHosts() {
  // Each child is killed and waited for, so none survives; the accounts are not unlocked here.
  for (auto& [id, host] : hosts_)
    if (host->pid > 0) {
      ::kill(host->pid, SIGKILL);
      ::waitpid(host->pid, nullptr, 0);
    }
  hosts_.clear();
}

void AccountWorker::shutdown() {
  timers_.reset();
  for (auto& [id, host] : hosts_) stopHost(*host);
  // The session stays open (and the locks held) until every host ended.
  while (!hosts_.empty()) {
    std::this_thread::sleep_for(kSuperviseEvery);
    superviseHosts();
  }
  if (db_) {
    try {
      deregisterWorker(*db_, workerId_);
    } catch (const platform::Error& e) {
      log::warning("serve: " + e.description());
    }
    loop_.unwatch(watch_);
    db_.reset();
  }
  log::info("serve: worker " + options_.name + " stopped");
}

}  // namespace tollgate::host
