#include "host/accounts.h"

#include <sstream>

#include "host/paths.h"
#include "platform/mailbox_url.h"

namespace tollgate::host {

namespace {

const std::string kLocks = std::to_string(kAccountLocks);
const std::string kWorkers = std::to_string(kWorkerLocks);

// The granted advisory locks of one lock space in this database.
std::string heldIn(const std::string& space) {
  return "SELECT l.objid::integer AS id, l.pid FROM pg_locks l WHERE l.locktype = 'advisory' AND l.granted"
         " AND l.objsubid = 2 AND l.classid = " + space +
         "::oid AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())";
}

const char* const kAccountColumns = "id, store_url, password_file, password_command, settings, enabled";

Account accountOf(const PostgresSession::Row& row) {
  Account account;
  account.id = std::stoi(row[0].value_or("0"));
  account.storeUrl = row[1].value_or("");
  account.passwordFile = row[2].value_or("");
  account.passwordCommand = row[3].value_or("");
  std::istringstream lines(row[4].value_or(""));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) account.settings.push_back(line);
  account.enabled = row[5].value_or("f") == "t";
  return account;
}

std::vector<Account> accountsOf(const std::vector<PostgresSession::Row>& rows) {
  std::vector<Account> accounts;
  for (const auto& row : rows) accounts.push_back(accountOf(row));
  return accounts;
}

std::string timeOf(const std::string& column) {
  return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')";
}

}  // namespace

void createAccountsSchema(PostgresSession& db) {
  // Workers starting together would race on CREATE ... IF NOT EXISTS; the
  // transaction's lock (0 is no account id) lets one make what is missing.
  db.query("BEGIN");
  try {
    db.query("SELECT pg_advisory_xact_lock(" + kLocks + ", 0)");
    db.query("CREATE SCHEMA IF NOT EXISTS tollgate");
    db.query(
        "CREATE TABLE IF NOT EXISTS tollgate.accounts ("
        " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
        " store_url text NOT NULL UNIQUE,"
        " password_file text NOT NULL DEFAULT '',"
        " password_command text NOT NULL DEFAULT '',"
        " settings text NOT NULL DEFAULT '',"
        " enabled boolean NOT NULL DEFAULT true,"
        " added timestamptz NOT NULL DEFAULT now())");
    db.query(
        "CREATE TABLE IF NOT EXISTS tollgate.workers ("
        " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
        " name text NOT NULL UNIQUE,"
        " host text NOT NULL,"
        " pid integer NOT NULL,"
        " started timestamptz NOT NULL DEFAULT now(),"
        " last_seen timestamptz NOT NULL DEFAULT now())");
    db.query("COMMIT");
  } catch (const PostgresError&) {
    if (!db.stillConnected()) throw;
    db.query("ROLLBACK");
    throw;
  }
}

int addAccount(PostgresSession& db, const Account& account) {
  std::string problem;
  auto mailbox = platform::parseMailboxUrl(account.storeUrl, problem);
  if (!mailbox) usageError(problem);
  if (!mailbox->imap) usageError("an account of many workers is an IMAP account, not " + account.storeUrl);
  if (!account.passwordFile.empty() && account.passwordFile[0] != '/')
    usageError("the password file must be an absolute path: " + account.passwordFile);
  std::string settings;
  for (const auto& setting : account.settings) {
    if (setting.find('=') == std::string::npos || setting.find_first_of("\r\n") != std::string::npos)
      usageError("a setting is NAME=VALUE on one line, not \"" + setting + "\"");
    settings += setting + "\n";
  }
  if (!db.query("SELECT 1 FROM tollgate.accounts WHERE store_url = $1", {account.storeUrl}).empty())
    usageError("the account " + account.storeUrl + " is there already");
  auto rows = db.query(
      "INSERT INTO tollgate.accounts (store_url, password_file, password_command, settings, enabled)"
      " VALUES ($1, $2, $3, $4, $5) RETURNING id",
      {account.storeUrl, account.passwordFile, account.passwordCommand, settings, account.enabled ? "t" : "f"});
  return std::stoi(rows.at(0).at(0).value_or("0"));
}

void setAccountEnabled(PostgresSession& db, const std::string& idOrUrl, bool enabled) {
  const bool byId = !idOrUrl.empty() && idOrUrl.size() < 10 && idOrUrl.find_first_not_of("0123456789") == std::string::npos;
  auto rows = db.query(std::string("UPDATE tollgate.accounts SET enabled = $1 WHERE ") +
                           (byId ? "id = $2::integer" : "store_url = $2") + " RETURNING id",
                       {enabled ? "t" : "f", idOrUrl});
  if (rows.empty()) fail("no account " + idOrUrl);
}

std::vector<Account> allAccounts(PostgresSession& db) {
  return accountsOf(db.query(std::string("SELECT ") + kAccountColumns + " FROM tollgate.accounts ORDER BY id"));
}

std::optional<Account> accountById(PostgresSession& db, int id) {
  auto accounts = accountsOf(db.query(std::string("SELECT ") + kAccountColumns + " FROM tollgate.accounts WHERE id = $1",
                                      {std::to_string(id)}));
  if (accounts.empty()) return std::nullopt;
  return accounts.front();
}

int enabledAccountCount(PostgresSession& db) {
  return std::stoi(db.query("SELECT count(*) FROM tollgate.accounts WHERE enabled").at(0).at(0).value_or("0"));
}

int registerWorker(PostgresSession& db, const std::string& name, const std::string& host, long pid) {
  auto rows = db.query(
      "INSERT INTO tollgate.workers (name, host, pid) VALUES ($1, $2, $3)"
      " ON CONFLICT (name) DO UPDATE SET host = $2, pid = $3, last_seen = now() RETURNING id",
      {name, host, std::to_string(pid)});
  const std::string id = rows.at(0).at(0).value_or("0");
  db.query("SELECT pg_advisory_lock(" + kWorkers + ", $1::integer)", {id});
  // Rows of workers long gone only clutter the table.
  db.query("DELETE FROM tollgate.workers w WHERE last_seen < now() - interval '1 day' AND w.id NOT IN (SELECT id FROM (" +
           heldIn(kWorkers) + ") held)");
  return std::stoi(id);
}

void heartbeat(PostgresSession& db, int workerId) {
  db.query("UPDATE tollgate.workers SET last_seen = now() WHERE id = $1", {std::to_string(workerId)});
}

void deregisterWorker(PostgresSession& db, int workerId) {
  db.query("DELETE FROM tollgate.workers WHERE id = $1", {std::to_string(workerId)});
  db.query("SELECT pg_advisory_unlock(" + kWorkers + ", $1::integer)", {std::to_string(workerId)});
}

int liveWorkerCount(PostgresSession& db) {
  return std::stoi(db.query("SELECT count(DISTINCT id) FROM (" + heldIn(kWorkers) + ") held").at(0).at(0).value_or("0"));
}

std::vector<Account> claimableAccounts(PostgresSession& db, int limit) {
  return accountsOf(db.query(std::string("SELECT ") + kAccountColumns +
                                 " FROM tollgate.accounts WHERE enabled AND id NOT IN (SELECT id FROM (" + heldIn(kLocks) +
                                 ") held) ORDER BY random() LIMIT $1",
                             {std::to_string(limit)}));
}

bool tryLockAccount(PostgresSession& db, int accountId) {
  return db.query("SELECT pg_try_advisory_lock(" + kLocks + ", $1::integer)", {std::to_string(accountId)})
             .at(0)
             .at(0)
             .value_or("f") == "t";
}

void unlockAccount(PostgresSession& db, int accountId) {
  db.query("SELECT pg_advisory_unlock(" + kLocks + ", $1::integer)", {std::to_string(accountId)});
}

LeaseStatus leaseStatus(PostgresSession& db) {
  LeaseStatus status;
  status.accounts = allAccounts(db);
  auto workers = db.query("SELECT w.name, w.host, w.pid, " + timeOf("w.started") + ", " + timeOf("w.last_seen") +
                          ", (SELECT string_agg(a.id::text, ' ' ORDER BY a.id) FROM (" + heldIn(kLocks) +
                          ") a WHERE a.pid = l.pid) FROM tollgate.workers w JOIN (" + heldIn(kWorkers) +
                          ") l ON l.id = w.id ORDER BY w.name");
  for (const auto& row : workers) {
    WorkerStatus worker{.name = row[0].value_or(""), .host = row[1].value_or(""), .pid = std::stol(row[2].value_or("0")),
                        .started = row[3].value_or(""), .lastSeen = row[4].value_or("")};
    std::istringstream ids(row[5].value_or(""));
    for (int id; ids >> id;) worker.accounts.push_back(id);
    status.workers.push_back(std::move(worker));
  }
  auto held = db.query("SELECT id FROM (" + heldIn(kLocks) + ") held");
  for (const auto& account : status.accounts) {
    bool isHeld = false;
    for (const auto& row : held) isHeld = isHeld || row[0].value_or("") == std::to_string(account.id);
    if (!isHeld) status.unheld.push_back(account);
  }
  return status;
}

}  // namespace tollgate::host
