// A worker of `tollgate serve`: it leases accounts from the accounts table
// (accounts.h) and runs one host (`tollgate run`) per account it holds, as a
// child process.
//
// The one promise: never two hosts on one account, on any machine. A child
// runs only while its worker's database session holds the account's lock:
//  - the child dies with its worker (PR_SET_PDEATHSIG, SIGKILL), whose
//    session, and so whose locks, PostgreSQL ends at the same time;
//  - a worker that loses its session (the connection drops, or a query gets
//    no answer within the timeout) kills its children at once, before it
//    connects again;
//  - a worker that (re)connects claims nothing for `settleTime()`: long
//    enough for any worker cut off by the same outage to have noticed it;
//  - an account handed back is unlocked only after its host has ended.
//
// Shares: with N enabled accounts and W live workers, a worker takes up to
// ceil(N / W) and hands accounts back once it holds more than that plus
// `slack`, so that a joining worker gets its share and a dead one's accounts
// are spread over the rest.
//
//   AccountWorker worker(loop, options);
//   worker.start();            // timers on the loop
//   loop.run();                // until a stop
//   worker.shutdown();         // hosts stopped, then every lock let go
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/accounts.h"
#include "host/paths.h"
#include "platform/postgres/postgres_target.h"
#include "platform/event_loop.h"

namespace tollgate::host {

struct WorkerOptions {
  // The database (its URL names no schema: the table is in "tollgate", each
  // account's state in "account_ID") and how to log in to it.
  StateChoice database;
  std::string name;                    // unique among the workers: default HOST:PID
  std::filesystem::path program{};     // the tollgate program the hosts run
  std::filesystem::path accountsDir{}; // each account's local folder: ACCOUNTS/<id>
  std::chrono::milliseconds interval{5000};    // how often the worker looks at the table
  std::chrono::milliseconds stopGrace{30000};  // a host's time to stop before SIGKILL
  int slack = 1;
  // Reconnects, and a host that ended or failed is started again, after a
  // back-off doubling from `interval` up to this.
  std::chrono::milliseconds maxBackoff{60000};

  // Longest wait for the database's answer: after it the session counts as lost.
  std::chrono::milliseconds queryTimeout() const;
  // How long a (re)connected worker claims nothing.
  std::chrono::milliseconds settleTime() const;
  // The database's schema `schema`, and how the worker logs in there.
  platform::postgres::PostgresTarget target(const std::string& schema) const;
  platform::postgres::PostgresAccess access() const;
};

// A usage error unless `url` is a PostgreSQL database URL without a schema
// and without a password.
void requireServeDatabaseUrl(const std::string& url);

// The command line of one account's host for `words` (such as {"run"}):
// the program, the words, and where the account's mailbox and state are.
// Every command a worker runs for an account is built here.
std::vector<std::string> accountCommand(const WorkerOptions& options, const Account& account,
                                        const std::vector<std::string>& words);

class AccountWorker {
 public:
  AccountWorker(platform::EventLoop& loop, WorkerOptions options);
  ~AccountWorker();
  AccountWorker(const AccountWorker&) = delete;
  AccountWorker& operator=(const AccountWorker&) = delete;

  void start();
  // Stops every host (SIGTERM, SIGKILL after the grace), then lets go of
  // every account and leaves the table.
  void shutdown();

 private:
  struct Host;
  enum class Step { Install, Run };

  void tick();
  void connect();
  void loseSession(const std::string& why);
  void balance();
  void claim(int wanted);
  void startHost(const Account& account);
  void launch(Host& host);
  void stopHost(Host& host);
  void release(int accountId);
  void superviseHosts();
  void hostEnded(Host& host, int status);
  void killAllHosts();

  platform::EventLoop& loop_;
  WorkerOptions options_;
  std::unique_ptr<PostgresSession> db_;
  platform::EventLoop::WatchId watch_ = 0;
  int workerId_ = 0;
  std::chrono::steady_clock::time_point connectedAt_, nextConnect_;
  int connectFailures_ = 0;
  std::map<int, std::unique_ptr<Host>> hosts_;
  std::shared_ptr<int> timers_;
};

}  // namespace tollgate::host
