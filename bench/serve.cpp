// Many accounts on `tollgate serve`: 100 IMAP accounts of a Dovecot server
// and a PostgreSQL cluster, both on 127.0.0.1 and started here, served by
// two workers. It prints
//   - the time until all 100 hosts watch their Inbox;
//   - messages per second: 200 messages from strangers delivered into each
//     Inbox at once (as a delivery agent does), until all 20,000 are held
//     (challenges off, so that no sendmail program is timed);
//   - the take-over: one worker killed (-9), one message per account
//     delivered at once, until every account's message is held again;
//   - the memory of one account's host: RSS and PSS (the share of pages the
//     hosts have in common counted once) of the `tollgate run` processes.
// Usage: build/bench/bench_serve [ACCOUNTS [MESSAGES]]
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dovecot_server.h"
#include "platform/imap/imap_connection.h"
#include "support/postgres_server.h"
#include "support/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tollgate::platform::imap::ImapConnection;
using tollgate::platform::imap::testing::DovecotServer;
using tollgate::testing::homeEnvironment;
using tollgate::testing::messagesIn;
using tollgate::testing::PostgresServer;
using tollgate::testing::Process;
using tollgate::testing::slurp;
using tollgate::testing::startProgram;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run does not skew the printed
// durations.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Calls `done` at once and then every 100 ms, returning true the first time it holds and false
// once `limit` has passed. A condition met only in the last 100 ms can therefore be missed.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return false;
}

// The member order matters: `imap_` and `pg_` are built before the constructor body runs and
// destroyed after the destructor body has stopped the workers. The workers therefore never outlive
// the servers they use.
class Bench {
 public:
  Bench(int accounts, int messages) : accounts_(accounts), messages_(messages), imap_({.users = accounts}) {
    // mkdtemp replaces the XXXXXX in place, so afterwards `pattern` holds the name of the folder
    // it created.
    std::string pattern = (fs::temp_directory_path() / "tollgate-bench-serve-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    home_ = pattern;
    fs::create_directories(home_ / "run");
  }
  ~Bench() {
    // Each started worker gets SIGTERM and is reaped here, before the member servers are torn
    // down.
    for (auto& worker : workers_)
      if (worker->pid > 0) {
        ::kill(worker->pid, SIGTERM);
        worker->wait();
      }
    // Uses the error_code overload, so a failed removal cannot throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  void run() {
    // Every account is added before the clock starts. The first printed time then covers only the
    // workers' start-up, until each host has logged that it watches its Inbox.
    for (int n = 1; n <= accounts_; ++n) addAccount(DovecotServer::userName(n));
    auto start = Clock::now();
    for (const char* name : {"w1", "w2"}) {
      auto& worker = *workers_.emplace_back(std::make_unique<Process>());
      // Output is discarded, but each worker's stderr goes to its own file, which `watching()`
      // searches.
      worker.out = "/dev/null";
      worker.err = home_ / (std::string(name) + ".err");
      spawn({"serve", pg_.url(), "--state-password-file", pg_.passwordFile().string(), "--name", name, "--interval", "1"},
            worker);
    }
    if (!waitFor([&] { return watching() == accounts_; }, 600s)) throw std::runtime_error("the hosts did not all start");
    std::printf("%d hosts watching after %.1f s\n", accounts_, secondsSince(start));
    std::fflush(stdout);

    start = Clock::now();
    // Deliveries run one after another. With 100 accounts and 200 messages, 20,000 are written. If
    // all are held 40 s after `start`, the rate printed is 500 messages/s; the delivery time is
    // part of that 40 s.
    for (int n = 1; n <= accounts_; ++n)
      for (int m = 0; m < messages_; ++m) deliver(DovecotServer::userName(n), m);
    const double delivered = secondsSince(start);
    if (!waitFor([&] { return held() == accounts_ * messages_; }, 1800s)) throw std::runtime_error("mail left unscreened");
    const double screened = secondsSince(start);
    std::printf("%d messages (%d accounts x %d) held in %.1f s (delivered in %.1f s): %.0f messages/s\n",
                accounts_ * messages_, accounts_, messages_, screened, delivered, accounts_ * messages_ / screened);
    std::fflush(stdout);
    printMemory();

    std::printf("accounts held by each worker before the kill: %s\n", shares().c_str());
    ::kill(workers_[0]->pid, SIGKILL);
    workers_[0]->wait();
    start = Clock::now();
    // Number `messages_` is one past the first batch's 0 to `messages_ - 1`, so file names do not
    // collide. The wait target grows to `accounts_ * (messages_ + 1)`.
    for (int n = 1; n <= accounts_; ++n) deliver(DovecotServer::userName(n), messages_);
    if (!waitFor([&] { return held() == accounts_ * (messages_ + 1); }, 600s))
      throw std::runtime_error("the killed worker's accounts were not taken over");
    std::printf("take-over: a worker killed, every account's new message held %.1f s later\n", secondsSince(start));
  }

 private:
  // Starts the program with `args` on the bench's home into `process`,
  // whose files take its output.
  void spawn(const std::vector<std::string>& args, Process& process) {
    std::vector<std::string> argv = {TOLLGATE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    startProgram(argv, homeEnvironment(home_), process);
  }

  void addAccount(const std::string& user) {
    ImapConnection(imap_.account(user)).select("INBOX");  // makes the user's Maildir
    Process add;
    add.out = "/dev/null";
    add.err = home_ / "add.err";
    // Each account is added by a separate run of the program against the state database, and that
    // run must exit with 0.
    spawn({"serve", pg_.url(), "--state-password-file", pg_.passwordFile().string(), "--add",
           "imap://" + user + "@127.0.0.1:" + std::to_string(imap_.port()), "--account-password-file",
           imap_.passwordFile().string(), "--account-setting", "CheckForUpdates=0", "--account-setting", "Codeword=BLUE42",
           "--account-setting", "LastRun=2026-01-01", "--account-setting", "SenderAddress=" + user + "@example.org"},
          add);
    auto added = add.wait();
    if (added.exit != 0) throw std::runtime_error("cannot add " + user + ": " + added.err);
  }

  // Straight into the user's Maildir, as the server's delivery agent would.
  void deliver(const std::string& user, int number) {
    const auto inbox = imap_.maildir(user);
    // The file gets the same owner and group as the user's Maildir folder.
    struct stat owner {};
    ::stat(inbox.c_str(), &owner);
    // For number 5 the name is "1700000005.M5." followed by the user name, which keeps it unique
    // across users and messages.
    const auto name = std::to_string(1700000000 + number) + ".M" + std::to_string(number) + "." + user;
    const auto temporary = inbox / "tmp" / name;
    // The message is written in tmp/ and renamed into new/, the Maildir order, so a watcher never
    // sees a partly written file.
    std::ofstream(temporary, std::ios::binary)
        << "From: Stranger " << number << " <stranger" << number << "@example.com>\r\nTo: <" << user
        << "@example.org>\r\nSubject: Hello " << number << "\r\nMessage-ID: <" << number << "." << user
        << "@example.com>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nHello, a few lines of text.\r\n";
    ::chown(temporary.c_str(), owner.st_uid, owner.st_gid);
    fs::rename(temporary, inbox / "new" / name);
  }

  // Counts the accounts whose "watching <user>@" line appears in either worker's log. The trailing
  // '@' keeps a user name that is a prefix of another's from matching the longer name's line.
  int watching() {
    std::string logs = slurp(home_ / "w1.err") + slurp(home_ / "w2.err");
    int count = 0;
    for (int n = 1; n <= accounts_; ++n)
      count += logs.find("watching " + DovecotServer::userName(n) + "@") != std::string::npos;
    return count;
  }

  // Counts what has reached each account's Quarantined folder, stored under Maildir++'s dotted
  // name.
  int held() {
    int count = 0;
    for (int n = 1; n <= accounts_; ++n) count += messagesIn(imap_.maildir(DovecotServer::userName(n)) / ".INBOX.Quarantined");
    return count;
  }

  // Returns one count of granted advisory locks (with this class id, objsubid 2 and a positive
  // objid) per holding session, ascending. The newlines are turned into spaces so the counts fit
  // on one printed line.
  std::string shares() {
    std::string counts = pg_.query(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND objsubid = 2 AND classid = " +
        std::to_string(0x546F6C6C) + " AND objid > 0 GROUP BY pid ORDER BY 1");
    for (auto& c : counts)
      if (c == '\n') c = ' ';
    return counts;
  }

  // The hosts' memory, from /proc: RSS and PSS in kB.
  void printMemory() {
    // Sizes are summed in kB over every process started as the program with "run" as its first
    // argument.
    long hosts = 0, rss = 0, pss = 0, largest = 0;
    std::error_code ignored;
    for (auto it = fs::directory_iterator("/proc", ignored); !ignored && it != fs::directory_iterator(); ++it) {
      const std::string cmdline = slurp(it->path() / "cmdline");
      // `rfind` from position 0 is a starts-with test; the NULs match the separators in /proc's
      // cmdline.
      if (cmdline.rfind(std::string(TOLLGATE_PROGRAM) + '\0' + "run" + '\0', 0) != 0) continue;
      std::istringstream rollup(slurp(it->path() / "smaps_rollup"));
      long hostRss = 0, hostPss = 0;
      for (std::string line; std::getline(rollup, line);) {
        // `stol` skips the leading spaces and stops at " kB": "Rss:   12345 kB" gives 12345.
        if (line.rfind("Rss:", 0) == 0) hostRss = std::stol(line.substr(4));
        if (line.rfind("Pss:", 0) == 0) hostPss = std::stol(line.substr(4));
      }
      ++hosts;
      rss += hostRss;
      pss += hostPss;
      largest = std::max(largest, hostRss);
    }
    // If no host is found, nothing is printed, which also avoids dividing by zero.
    if (hosts == 0) return;
    std::printf("memory of one account's host (%ld hosts): RSS %.1f MB on average (largest %.1f MB), PSS %.1f MB\n", hosts,
                rss / 1024.0 / hosts, largest / 1024.0, pss / 1024.0 / hosts);
    std::fflush(stdout);
  }

  int accounts_, messages_;
  fs::path home_;
  DovecotServer imap_;
  PostgresServer pg_;
  std::vector<std::unique_ptr<Process>> workers_;
};

}  // namespace

int main(int argc, char** argv) {
  // Non-numeric arguments give 0 through `atoi`.
  const int accounts = argc > 1 ? std::atoi(argv[1]) : 100;
  const int messages = argc > 2 ? std::atoi(argv[2]) : 200;
  try {
    // If `run` throws, the temporary Bench is still destroyed during unwinding, so the workers are
    // stopped and the home folder removed.
    Bench(accounts, messages).run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_serve: %s\n", e.what());
    return 1;
  }
  return 0;
}
