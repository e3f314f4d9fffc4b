// The accounts many workers share, in the schema "tollgate" of one
// PostgreSQL database: which mailboxes there are and how their passwords are
// found, the workers that run them, and which worker holds which account.
//
// A worker holds an account by a session-level advisory lock on
// (kAccountLocks, account id) and shows it is alive by one on (kWorkerLocks,
// its own id): PostgreSQL drops both when the worker's session ends, in
// whatever way, so the lock table is the truth and nothing needs cleaning up
// after a dead worker.
//
// Every function throws platform::Error when the database fails; a session
// that then is broken() has lost its locks with it.
//
//   createAccountsSchema(db);
//   int id = addAccount(db, {.storeUrl = "imaps://ann@mail.example.org", .passwordFile = "/etc/tollgate/ann"});
//   for (const auto& account : claimableAccounts(db, 5)) if (tryLockAccount(db, account.id)) ...
#pragma once

#include <string>
#include <vector>

#include "platform/postgres/postgres_session.h"

namespace tollgate::host {

using platform::postgres::PostgresSession;

// The two lock spaces ("Toll" and "Tolw"): the first key of every advisory
// lock the workers take.
inline constexpr int kAccountLocks = 0x546F6C6C;
inline constexpr int kWorkerLocks = 0x546F6C77;

struct Account {
  int id = 0;
  std::string storeUrl;  // imaps://user@host[:port]
  std::string passwordFile;
  std::string passwordCommand;
  // Settings its host gets when the worker installs it (NAME=VALUE).
  std::vector<std::string> settings;
  bool enabled = true;
};

// The schema and its tables, made when missing (by one worker at a time).
void createAccountsSchema(PostgresSession& db);

// Adds an account (usage error for a URL that is not an IMAP account, or
// one already there); returns its id.
int addAccount(PostgresSession& db, const Account& account);
// Enables or disables the account named by its id or its store URL; fails
// when there is none.
void setAccountEnabled(PostgresSession& db, const std::string& idOrUrl, bool enabled);
// Every account, by id.
std::vector<Account> allAccounts(PostgresSession& db);

// This worker's row (by its name), its id, and its liveness lock on this
// session; again after a reconnect.
int registerWorker(PostgresSession& db, const std::string& name, const std::string& host, long pid);
void heartbeat(PostgresSession& db, int workerId);
void deregisterWorker(PostgresSession& db, int workerId);
// The workers whose liveness lock is held: their sessions are alive.
int liveWorkerCount(PostgresSession& db);

// Up to `limit` enabled accounts nobody holds, in random order (so that
// workers starting together do not all reach for the same ones).
std::vector<Account> claimableAccounts(PostgresSession& db, int limit);
// pg_try_advisory_lock on the account: true when this session now holds it.
bool tryLockAccount(PostgresSession& db, int accountId);
void unlockAccount(PostgresSession& db, int accountId);

// What `serve --status` shows.
struct WorkerStatus {
  std::string name, host;
  long pid = 0;
  std::string started, lastSeen;
  std::vector<int> accounts;
};
struct LeaseStatus {
  std::vector<WorkerStatus> workers;
  std::vector<Account> unheld;  // enabled or not
  std::vector<Account> accounts;
};
LeaseStatus leaseStatus(PostgresSession& db);

}  // namespace tollgate::host
