// `tollgate serve`: workers leasing IMAP accounts through a real PostgreSQL
// server, with a real Dovecot holding the accounts, all on 127.0.0.1. The
// one thing that must never happen is two hosts on one account: a watcher
// looks at every running host, many times a second, for the whole test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/imap/dovecot_server.h"
#include "support/postgres_server.h"
#include "support/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tollgate::platform::imap::testing::DovecotServer;
using tollgate::testing::homeEnvironment;
using tollgate::testing::messagesIn;
using tollgate::testing::PostgresServer;
using tollgate::testing::Process;
using tollgate::testing::Result;
using tollgate::testing::slurp;
using tollgate::testing::startProgram;

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool eventually(const std::function<bool()>& check, std::chrono::seconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

// The hosts running now, by their --store URL: every `tollgate run` process
// of the built program, except the copies a host forks of itself for a
// moment to start its sendmail program.
std::map<std::string, int> runningHosts() {
  std::map<long, std::pair<long, std::string>> hosts;  // pid -> parent, URL
  std::error_code ignored;
  for (auto it = fs::directory_iterator("/proc", ignored); !ignored && it != fs::directory_iterator(); ++it) {
    std::string cmdline = slurp(it->path() / "cmdline");
    std::vector<std::string> argv;
    for (std::size_t at = 0; at < cmdline.size();) {
      auto end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      argv.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    if (argv.size() < 4 || argv[0] != TOLLGATE_PROGRAM || argv[1] != "run") continue;
    // The parent is the fourth field of stat, after the name in parentheses.
    const std::string stat = slurp(it->path() / "stat");
    const auto closing = stat.rfind(')');
    long parent = 0;
    if (closing != std::string::npos) std::sscanf(stat.c_str() + closing + 1, " %*c %ld", &parent);
    for (std::size_t i = 2; i + 1 < argv.size(); ++i)
      if (argv[i] == "--store") hosts[std::stol(it->path().filename())] = {parent, argv[i + 1]};
  }
  std::map<std::string, int> count;
  for (const auto& [pid, host] : hosts) {
    auto parent = hosts.find(host.first);
    if (parent == hosts.end() || parent->second.second != host.second) ++count[host.second];
  }
  return count;
}

// Looks at the running hosts until destroyed, and remembers any account
// that had two at once.
class DoubleHostWatch {
 public:
  DoubleHostWatch() : thread_([this] { watch(); }) {}
  ~DoubleHostWatch() {
    done_ = true;
    thread_.join();
  }
  std::set<std::string> doubled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return doubled_;
  }
  int looks() const { return looks_; }

 private:
  void watch() {
    while (!done_) {
      for (const auto& [url, count] : runningHosts())
        if (count > 1) {
          std::lock_guard<std::mutex> lock(mutex_);
          doubled_.insert(url);
        }
      ++looks_;
      std::this_thread::sleep_for(20ms);
    }
  }
  std::atomic<bool> done_{false};
  std::atomic<int> looks_{0};
  std::mutex mutex_;
  std::set<std::string> doubled_;
  std::thread thread_;
};

class ServeTest : public ::testing::Test {
 protected:
  ServeTest() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-serve-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    home = pattern;
    fs::create_directories(home / "run");
    fs::create_directories(home / "sent");
    // The challenges' transport: a sendmail program keeping each message it
    // is given in a file of its own.
    sendmail = home / "sendmail";
    std::ofstream(sendmail) << "#!/bin/sh\nf=$(mktemp " << (home / "sent").string() << "/mail.XXXXXX) && cat > \"$f\"\n";
    ::chmod(sendmail.c_str(), 0755);
  }
  ~ServeTest() override {
    workers.clear();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  // Starts the program with `args` on this test's home into `process`,
  // whose files take its output.
  void spawn(const std::vector<std::string>& args, Process& process) {
    std::vector<std::string> argv = {TOLLGATE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    startProgram(argv, homeEnvironment(home), process);
  }

  Result run(const std::vector<std::string>& args) {
    static int runs = 0;
    Process process;
    process.out = home / ("out-" + std::to_string(++runs));
    process.err = home / ("err-" + std::to_string(runs));
    spawn(args, process);
    return process.wait();
  }

  std::vector<std::string> database() const {
    return {database_.url(), "--state-password-file", database_.passwordFile().string()};
  }
  std::vector<std::string> serve(std::vector<std::string> args) const {
    auto words = database();
    words.insert(words.begin(), "serve");
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }

  std::string storeUrl(const std::string& user) const {
    return "imap://" + user + "@127.0.0.1:" + std::to_string(imap->port());
  }

  // Adds user01..userNN to the accounts table, each set to challenge
  // strangers through the recording sendmail.
  void addAccounts(int count) {
    for (int n = 1; n <= count; ++n) {
      const auto user = DovecotServer::userName(n);
      auto added = run(serve({"--add", storeUrl(user), "--account-password-file", imap->passwordFile().string(),
                              "--account-setting", "CheckForUpdates=0", "--account-setting", "Codeword=BLUE42",
                              "--account-setting", "LastRun=2026-01-01", "--account-setting", "AutoChallenge=1",
                              "--account-setting", "Transport=" + sendmail.string(), "--account-setting",
                              "SenderAddress=" + user + "@example.org"}));
      ASSERT_EQ(added.exit, 0) << added.err;
    }
  }

  Process& startWorker(const std::string& name) {
    auto& worker = workers.emplace_back(std::make_unique<Process>());
    worker->out = home / ("worker-" + name + ".out");
    worker->err = home / ("worker-" + name + ".err");
    spawn(serve({"--name", name, "--interval", "0.5", "--stop-grace", "5"}), *worker);
    return *worker;
  }

  // Who holds which account, from the lock table: account id -> holders.
  std::map<int, int> holders() {
    std::map<int, int> held;
    std::istringstream rows(database_.query(
        "SELECT objid FROM pg_locks WHERE locktype = 'advisory' AND granted AND objsubid = 2 AND classid = " +
        std::to_string(0x546F6C6C) + " AND objid > 0"));
    for (int id; rows >> id;) ++held[id];
    return held;
  }

  // The hosts running on this test's accounts (other tests may run theirs).
  std::map<std::string, int> hostsHere() const {
    std::map<std::string, int> here;
    const std::string server = "@127.0.0.1:" + std::to_string(imap->port());
    for (const auto& [url, count] : runningHosts())
      if (url.size() > server.size() && url.compare(url.size() - server.size(), server.size(), server) == 0)
        here[url] = count;
    return here;
  }

  // How many accounts each worker holds, fewest first.
  std::vector<int> sharesOfWorkers() {
    std::vector<int> shares;
    std::istringstream rows(database_.query(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND objsubid = 2 AND classid = " +
        std::to_string(0x546F6C6C) + " AND objid > 0 GROUP BY pid ORDER BY 1"));
    for (int count; rows >> count;) shares.push_back(count);
    return shares;
  }

  // Every host has started watching its Inbox: mail appended from now on is new mail.
  bool allWatching(int accounts) {
    std::string logs;
    for (auto& worker : workers) logs += slurp(worker->err);
    for (int n = 1; n <= accounts; ++n)
      if (logs.find("watching " + DovecotServer::userName(n) + "@127.0.0.1:") == std::string::npos) return false;
    return true;
  }

  std::string mail(const std::string& user, int number) const {
    const std::string sender = "stranger" + std::to_string(number) + "-" + user + "@example.com";
    return "From: Stranger <" + sender + ">\r\nTo: <" + user + "@example.org>\r\nSubject: Hello " +
           std::to_string(number) + "\r\nMessage-ID: <" + std::to_string(number) + "." + user +
           "@example.com>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nHello.\r\n";
  }

  // Each account's Inbox is empty and its Quarantined holds `held` messages.
  bool allHeld(int accounts, int held) {
    for (int n = 1; n <= accounts; ++n) {
      const auto maildir = imap->maildir(DovecotServer::userName(n));
      if (messagesIn(maildir) != 0 || messagesIn(maildir / ".INBOX.Quarantined") != held) return false;
    }
    return true;
  }

  bool outboxesEmpty(int accounts) {
    for (int n = 1; n <= accounts; ++n)
      if (messagesIn(imap->maildir(DovecotServer::userName(n)) / ".Outbox") != 0) return false;
    return true;
  }

  // The challenges sent, by recipient.
  std::map<std::string, int> challenges() {
    std::map<std::string, int> sent;
    for (const auto& file : fs::directory_iterator(home / "sent")) {
      const std::string text = slurp(file.path());
      auto at = text.find("\nTo: ");
      if (at == std::string::npos) continue;
      auto start = text.find("stranger", at);
      auto end = text.find_first_of(">\r\n", start);
      if (start != std::string::npos) ++sent[text.substr(start, end - start)];
    }
    return sent;
  }

  std::string workerLogs() {
    std::string logs;
    for (int n = 1; imap && n <= 30; ++n) {
      const auto maildir = imap->maildir(DovecotServer::userName(n));
      logs += DovecotServer::userName(n) + ": inbox " + std::to_string(messagesIn(maildir)) + ", held " +
              std::to_string(messagesIn(maildir / ".INBOX.Quarantined")) + "\n";
    }
    for (auto& worker : workers) logs += "--- " + worker->err.string() + "\n" + slurp(worker->err);
    return logs.size() > 20000 ? logs.substr(logs.size() - 20000) : logs;
  }

  fs::path home, sendmail;
  PostgresServer database_;
  std::unique_ptr<DovecotServer> imap;
  std::vector<std::unique_ptr<Process>> workers;
};

// Three workers share thirty accounts, each held by exactly one of them, and
// every account's mail is screened. One worker is killed: the other two take
// its accounts, and the mail that came meanwhile is screened within 30 s,
// each message once, each stranger challenged once.
TEST_F(ServeTest, ThreeWorkersShareThirtyAccountsAndTakeOverAKilledOnesWithin30Seconds) {
  constexpr int kAccounts = 30;
  imap = std::make_unique<DovecotServer>(DovecotServer::Options{.users = kAccounts});
  addAccounts(kAccounts);
  DoubleHostWatch watch;
  for (const char* name : {"w1", "w2", "w3"}) startWorker(name);

  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return holders().size() == kAccounts && allWatching(kAccounts); }, 45s)) << workerLogs();
  std::printf("all %d hosts watching %lld ms after the workers started\n", kAccounts,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
  for (const auto& [id, count] : holders()) EXPECT_EQ(count, 1) << "account " << id;
  auto status = run(serve({"--status"}));
  ASSERT_EQ(status.exit, 0) << status.err;
  EXPECT_NE(status.out.find("3 workers\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("0 accounts held by no worker"), std::string::npos) << status.out;
  EXPECT_EQ(occurrences(status.out, "  "), kAccounts) << status.out;
  for (const char* name : {"worker w1 ", "worker w2 ", "worker w3 "}) EXPECT_NE(status.out.find(name), std::string::npos);

  for (int n = 1; n <= kAccounts; ++n) imap->appendFor(DovecotServer::userName(n), "INBOX", mail(DovecotServer::userName(n), 1));
  ASSERT_TRUE(eventually([&] { return allHeld(kAccounts, 1); })) << workerLogs();
  // The kill comes once the challenges are out of every Outbox: a host
  // killed between its transport's yes and its record of it sends again
  // (mail is sent at least once), which is no matter of the take-over.
  ASSERT_TRUE(eventually([&] { return challenges().size() == kAccounts && outboxesEmpty(kAccounts); })) << workerLogs();

  ::kill(workers[0]->pid, SIGKILL);
  ::waitpid(workers[0]->pid, nullptr, 0);
  workers[0]->pid = -1;
  const auto killed = std::chrono::steady_clock::now();
  for (int n = 1; n <= kAccounts; ++n) imap->appendFor(DovecotServer::userName(n), "INBOX", mail(DovecotServer::userName(n), 2));
  ASSERT_TRUE(eventually([&] { return allHeld(kAccounts, 2); }, 30s)) << workerLogs();
  const auto takeover = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  std::printf("all mail screened %lld ms after the kill\n", static_cast<long long>(takeover.count()));

  EXPECT_EQ(holders().size(), static_cast<std::size_t>(kAccounts));
  // A challenge goes out a moment after its message was moved.
  EXPECT_TRUE(eventually([&] { return challenges().size() == 2 * kAccounts; }, 15s)) << challenges().size();
  const auto sent = challenges();
  for (const auto& [to, count] : sent) EXPECT_EQ(count, 1) << to << " was challenged " << count << " times";
  EXPECT_TRUE(watch.doubled().empty()) << *watch.doubled().begin() << " had two hosts at once";
  EXPECT_GT(watch.looks(), 10);

  // SIGTERM: the hosts stop, then the accounts are let go of.
  for (std::size_t w = 1; w < workers.size(); ++w) ::kill(workers[w]->pid, SIGTERM);
  for (std::size_t w = 1; w < workers.size(); ++w) {
    int status = 0;
    ::waitpid(workers[w]->pid, &status, 0);
    workers[w]->pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << workerLogs();
  }
  EXPECT_TRUE(holders().empty());
  EXPECT_TRUE(hostsHere().empty());
}

}  // namespace

namespace {

// A worker that joins gets its share: the one that held all accounts hands
// half of them over, stopping their hosts first.
// Then PostgreSQL restarts under the two workers: both lose their sessions, and with
// them their locks, so both stop their hosts at once; once the server is
// back they take the accounts again, and the mail that came meanwhile is
// screened. At no moment do two hosts run on one account, and once the
// workers are back no account has two holders.
TEST_F(ServeTest, AJoiningWorkerGetsItsShareAndWorkersRideOutADatabaseRestart) {
  constexpr int kAccounts = 6;
  imap = std::make_unique<DovecotServer>(DovecotServer::Options{.users = kAccounts});
  addAccounts(kAccounts);
  DoubleHostWatch watch;
  startWorker("w1");
  ASSERT_TRUE(eventually([&] { return holders().size() == kAccounts && allWatching(kAccounts); }, 45s)) << workerLogs();
  startWorker("w2");
  ASSERT_TRUE(eventually([&] { return sharesOfWorkers() == std::vector<int>{3, 3}; }, 30s)) << workerLogs();

  database_.stop();
  EXPECT_TRUE(eventually([&] { return hostsHere().empty(); }, 10s)) << "hosts without their locks";
  for (int n = 1; n <= kAccounts; ++n) imap->appendFor(DovecotServer::userName(n), "INBOX", mail(DovecotServer::userName(n), 1));
  database_.start();

  ASSERT_TRUE(eventually([&] { return allHeld(kAccounts, 1); }, 30s)) << workerLogs();
  for (int look = 0; look < 10; ++look) {
    const auto held = holders();
    EXPECT_EQ(held.size(), static_cast<std::size_t>(kAccounts));
    for (const auto& [id, count] : held) EXPECT_EQ(count, 1) << "account " << id;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(occurrences(workerLogs(), "lost the database session"), 2) << workerLogs();
  EXPECT_TRUE(eventually([&] { return challenges().size() == kAccounts; }, 15s)) << challenges().size();
  EXPECT_TRUE(watch.doubled().empty()) << *watch.doubled().begin() << " had two hosts at once";
}

// The table's commands refuse what no worker could serve, and passwords
// where they would be seen; --enable and --disable show in --status.
TEST_F(ServeTest, TheAccountsTableTakesOnlyServableAccountsAndNoPasswordsInUrls) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* said;
  };
  const std::string url = "imap://ann@127.0.0.1:1";
  const std::string withPassword = "postgresql://tollgate:secret@127.0.0.1:" + std::to_string(database_.port()) + "/tollgate";
  const Case cases[] = {
      {serve({"--add", "maildir:/srv/mail/ann"}), 2, "an account of many workers is an IMAP account"},
      {serve({"--add", "imap://ann:pw@127.0.0.1:1"}), 2, "password"},
      {serve({"--add", url, "--account-password-file", "relative/file"}), 2, "must be an absolute path"},
      {serve({"--add", url, "--account-setting", "NoEquals"}), 2, "NAME=VALUE"},
      {serve({"--add", url, "--status"}), 2, "exclude each other"},
      {serve({"--enable", "42"}), 1, "no account 42"},
      {{"serve", withPassword, "--status"}, 2, "a password does not belong in the URL"},
      {{"serve", "mysql://127.0.0.1/tollgate", "--status"}, 2, "must start with postgresql://"},
      {{"serve", database_.url("account_1"), "--status"}, 2, "the database URL of serve names no schema"},
      {serve({"--add", url, "--account-password-file", "/etc/tollgate/ann"}), 0, "added account 1: " },
      {serve({"--add", url}), 2, "is there already"},
      {serve({"--disable", url}), 0, "disabled account"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit, c.exit) << c.args.back() << ": " << result.err;
    EXPECT_NE((result.out + result.err).find(c.said), std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
  }
  auto status = run(serve({"--status"}));
  EXPECT_NE(status.out.find("0 workers\n1 account held by no worker\n  1 " + url + " (disabled)\n"), std::string::npos)
      << status.out;
}

}  // namespace
