/*
 * Keeps the shared account and worker tables of the tollgate schema, and takes who holds what from
 * PostgreSQL's pg_locks view rather than from any stored column. Rows come back as
 * platform::Variant vectors, which accountOf turns into Account values in the column order of
 * kAccountColumns. A worker calls registerWorker once per session to get its id and liveness lock,
 * then asks claimableAccounts for candidates and tryLockAccount to take one. The candidate list
 * can be stale by then, so only the try-lock decides. leaseStatus joins both lock spaces to report
 * which session holds which account.
 */
#include "host/accounts.h"

#include <sstream>

#include "host/paths.h"
#include "platform/error.h"
#include "platform/mailbox_url.h"

namespace tollgate::host {

namespace {

// The lock spaces as SQL text, spliced into queries as the first key of the two-int advisory lock
// functions.
const std::string kLocks = std::to_string(kAccountLocks);
const std::string kWorkers = std::to_string(kWorkerLocks);

// The granted advisory locks of one lock space in this database.
std::string heldIn(const std::string& space) {
  // With two int keys, PostgreSQL puts the first key in classid, the second in objid and 2 in
  // objsubid, so this yields (id, backend pid) for each granted lock of `space`. Only granted
  // locks count, because a session still waiting is no holder. The database filter keeps out locks
  // that other databases on the same server hold.
  return "SELECT l.objid::integer AS id, l.pid FROM pg_locks l WHERE l.locktype = 'advisory' AND l.granted"
         " AND l.objsubid = 2 AND l.classid = " + space +
         "::oid AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())";
}

// Must stay in the order that accountOf reads by index.
const char* const kAccountColumns = "id, store_url, password_file, password_command, settings, enabled";

// A column as text (numbers and booleans come back as numbers).
std::string textOf(const platform::Variant& value) {
  // A NULL column gives an empty string, as string_agg does over no rows in leaseStatus.
  if (value.isEmpty()) return "";
  if (value.isInteger()) return std::to_string(value.integer());
  return value.text();
}

// Anything that is not an integer, NULL included, counts as 0, so a false boolean and a missing
// value look alike.
int numberOf(const platform::Variant& value) { return value.isInteger() ? static_cast<int>(value.integer()) : 0; }

Account accountOf(const std::vector<platform::Variant>& row) {
  Account account;
  account.id = numberOf(row[0]);
  account.storeUrl = textOf(row[1]);
  account.passwordFile = textOf(row[2]);
  account.passwordCommand = textOf(row[3]);
  // Settings are stored as one text with a newline after each NAME=VALUE, and empty lines are
  // skipped, so "A=1\nB=2\n" gives two settings.
  std::istringstream lines(textOf(row[4]));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) account.settings.push_back(line);
  // enabled arrives as a number, true being nonzero, as textOf's note says of booleans.
  account.enabled = numberOf(row[5]) != 0;
  return account;
}

std::vector<Account> accountsOf(const platform::Rows& rows) {
  std::vector<Account> accounts;
  for (const auto& row : rows.values) accounts.push_back(accountOf(row));
  return accounts;
}

// Formats a timestamptz column as text to the second in UTC, so the result does not depend on the
// session's time zone.
std::string timeOf(const std::string& column) {
  return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')";
}

}  // namespace

void createAccountsSchema(PostgresSession& db) {
  // Workers starting together would race on CREATE ... IF NOT EXISTS; the
  // transaction's lock (0 is no account id) lets one make what is missing.
  db.command("BEGIN");
  try {
    // A transaction-level lock, released by the COMMIT or ROLLBACK below, so a second worker waits
    // here until the first has committed its tables.
    db.query("SELECT pg_advisory_xact_lock(" + kLocks + ", 0)");
    db.command("CREATE SCHEMA IF NOT EXISTS tollgate");
    db.command(
        "CREATE TABLE IF NOT EXISTS tollgate.accounts ("
        " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
        " store_url text NOT NULL UNIQUE,"
        " password_file text NOT NULL DEFAULT '',"
        " password_command text NOT NULL DEFAULT '',"
        " settings text NOT NULL DEFAULT '',"
        " enabled boolean NOT NULL DEFAULT true,"
        " added timestamptz NOT NULL DEFAULT now())");
    db.command(
        "CREATE TABLE IF NOT EXISTS tollgate.workers ("
        " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
        " name text NOT NULL UNIQUE,"
        " host text NOT NULL,"
        " pid integer NOT NULL,"
        " started timestamptz NOT NULL DEFAULT now(),"
        " last_seen timestamptz NOT NULL DEFAULT now())");
    db.command("COMMIT");
  } catch (const platform::Error&) {
    // A broken session has no transaction left to roll back; the error is rethrown either way.
    if (!db.broken()) db.command("ROLLBACK");
    throw;
  }
}

int addAccount(PostgresSession& db, const Account& account) {
  std::string problem;
  // The URL must parse and be an IMAP account before anything touches the database.
  auto mailbox = platform::parseMailboxUrl(account.storeUrl, problem);
  if (!mailbox) usageError(problem);
  if (!mailbox->imap) usageError("an account of many workers is an IMAP account, not " + account.storeUrl);
  if (!account.passwordFile.empty() && account.passwordFile[0] != '/')
    usageError("the password file must be an absolute path: " + account.passwordFile);
  std::string settings;
  for (const auto& setting : account.settings) {
    // Each setting needs an '=' and no line break, since line breaks separate settings in the
    // stored text; {"A=1", "B=2"} becomes "A=1\nB=2\n".
    if (setting.find('=') == std::string::npos || setting.find_first_of("\r\n") != std::string::npos)
      usageError("a setting is NAME=VALUE on one line, not \"" + setting + "\"");
    settings += setting + "\n";
  }
  // Checked first so the person gets a usage error rather than the UNIQUE violation on store_url.
  if (!db.query("SELECT 1 FROM tollgate.accounts WHERE store_url = $1", {account.storeUrl}).values.empty())
    usageError("the account " + account.storeUrl + " is there already");
  // Booleans are passed in PostgreSQL's text forms "t" and "f"; RETURNING hands back the generated
  // identity id.
  auto rows = db.query(
      "INSERT INTO tollgate.accounts (store_url, password_file, password_command, settings, enabled)"
      " VALUES ($1, $2, $3, $4, $5) RETURNING id",
      {account.storeUrl, account.passwordFile, account.passwordCommand, settings, account.enabled ? "t" : "f"});
  return numberOf(rows.values.at(0).at(0));
}

void setAccountEnabled(PostgresSession& db, const std::string& idOrUrl, bool enabled) {
  // Up to nine digits are read as an id, which always fits an int (999999999 < 2147483647). "42"
  // updates id 42, and anything else, a ten-digit number included, is matched against store_url.
  const bool byId = !idOrUrl.empty() && idOrUrl.size() < 10 && idOrUrl.find_first_not_of("0123456789") == std::string::npos;
  auto changed = db.command(std::string("UPDATE tollgate.accounts SET enabled = $1 WHERE ") +
                                (byId ? "id = $2::integer" : "store_url = $2"),
                            {enabled ? "t" : "f", idOrUrl});
  // No changed row means that neither an id nor a URL matched.
  if (changed == 0) fail("no account " + idOrUrl);
}

std::vector<Account> allAccounts(PostgresSession& db) {
  return accountsOf(db.query(std::string("SELECT ") + kAccountColumns + " FROM tollgate.accounts ORDER BY id"));
}

int registerWorker(PostgresSession& db, const std::string& name, const std::string& host, long pid) {
  // An upsert by name, so a restarted or reconnected worker keeps its id and only refreshes host,
  // pid and last_seen.
  auto rows = db.query(
      "INSERT INTO tollgate.workers (name, host, pid) VALUES ($1, $2, $3)"
      " ON CONFLICT (name) DO UPDATE SET host = $2, pid = $3, last_seen = now() RETURNING id",
      {name, host, std::to_string(pid)});
  const int id = numberOf(rows.values.at(0).at(0));
  // A session-level lock on (worker space, id), held until deregisterWorker or the session's end;
  // liveWorkerCount and leaseStatus read it.
  db.query("SELECT pg_advisory_lock(" + kWorkers + ", $1::integer)", {id});
  // Rows of workers long gone only clutter the table.
  db.command("DELETE FROM tollgate.workers w WHERE last_seen < now() - interval '1 day' AND w.id NOT IN (SELECT id FROM (" +
           heldIn(kWorkers) + ") held)");
  return id;
}

void heartbeat(PostgresSession& db, int workerId) {
  db.command("UPDATE tollgate.workers SET last_seen = now() WHERE id = $1", {workerId});
}

void deregisterWorker(PostgresSession& db, int workerId) {
  db.command("DELETE FROM tollgate.workers WHERE id = $1", {workerId});
  // Session advisory locks are reentrant, and one unlock releases one acquisition.
  db.query("SELECT pg_advisory_unlock(" + kWorkers + ", $1::integer)", {workerId});
}

int liveWorkerCount(PostgresSession& db) {
  // Counts worker ids whose lock is granted, not rows of the workers table, so a row left by a
  // dead worker is not counted.
  return numberOf(db.query("SELECT count(DISTINCT id) FROM (" + heldIn(kWorkers) + ") held").values.at(0).at(0));
}

std::vector<Account> claimableAccounts(PostgresSession& db, int limit) {
  // Enabled accounts whose lock no session holds, shuffled by random(). Another worker may take
  // one between this query and tryLockAccount.
  return accountsOf(db.query(std::string("SELECT ") + kAccountColumns +
                                 " FROM tollgate.accounts WHERE enabled AND id NOT IN (SELECT id FROM (" + heldIn(kLocks) +
                                 ") held) ORDER BY random() LIMIT $1",
                             {limit}));
}

bool tryLockAccount(PostgresSession& db, int accountId) {
  // Does not wait: it returns false at once when another session holds the lock, and the boolean
  // comes back through numberOf as 1 or 0.
  return numberOf(db.query("SELECT pg_try_advisory_lock(" + kLocks + ", $1::integer)", {accountId}).values.at(0).at(0)) != 0;
}

void unlockAccount(PostgresSession& db, int accountId) {
  // Releases one level of this session's lock on the account.
  db.query("SELECT pg_advisory_unlock(" + kLocks + ", $1::integer)", {accountId});
}

LeaseStatus leaseStatus(PostgresSession& db) {
  LeaseStatus status;
  status.accounts = allAccounts(db);
  // Lists only workers whose liveness lock is granted. Each worker's accounts are the account
  // locks that the same backend pid holds, collected as a space-separated id list, or NULL when
  // there are none.
  auto workers = db.query("SELECT w.name, w.host, w.pid, " + timeOf("w.started") + ", " + timeOf("w.last_seen") +
                          ", (SELECT string_agg(a.id::text, ' ' ORDER BY a.id) FROM (" + heldIn(kLocks) +
                          ") a WHERE a.pid = l.pid) FROM tollgate.workers w JOIN (" + heldIn(kWorkers) +
                          ") l ON l.id = w.id ORDER BY w.name");
  for (const auto& row : workers.values) {
    WorkerStatus worker{.name = textOf(row[0]), .host = textOf(row[1]), .pid = numberOf(row[2]),
                        .started = textOf(row[3]), .lastSeen = textOf(row[4]), .accounts = {}};
    std::istringstream ids(textOf(row[5]));
    // "3 7" gives accounts {3, 7}, and an empty text gives none.
    for (int id; ids >> id;) worker.accounts.push_back(id);
    status.workers.push_back(std::move(worker));
  }
  auto held = db.query("SELECT id FROM (" + heldIn(kLocks) + ") held");
  // Accounts with no granted lock, disabled ones included, found by scanning the held rows once
  // per account.
  for (const auto& account : status.accounts) {
    bool isHeld = false;
    for (const auto& row : held.values) isHeld = isHeld || numberOf(row[0]) == account.id;
    if (!isHeld) status.unheld.push_back(account);
  }
  return status;
}

}  // namespace tollgate::host
