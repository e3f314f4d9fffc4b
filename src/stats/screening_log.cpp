/*
 * Keeps the screening's record in the contacts database: challenges and hints sent per sender,
 * when each sender last answered, daily counters and the messages each digest listed. Every public
 * method first calls ready(), which asks the connection source for a connection, makes the tables
 * on the first use of each new connection, and prunes rows older than thirty days. Errors are
 * mostly swallowed with skipOnError, so a missing or failing database makes writes vanish and
 * queries answer empty. Counters gather in pending_ until flush() writes them in one transaction.
 * Digest rows are grouped by their written time, which latestDigest, digestEntries and
 * forgetDigest all key on.
 */
#include "stats/screening_log.h"

#include <chrono>

#include "platform/database.h"
#include "platform/error.h"

namespace tollgate {

namespace {

// Challenges older than this answer no question of the guards, and digests
// this old are past every message they listed.
constexpr std::chrono::hours kLogKeep{24 * 30};

// Runs `body` as one transaction: undone whole when it throws, and one sync
// of the database for all its statements.
template <class Body>
void inOneTransaction(platform::Connection& db, Body&& body) {
  // IMMEDIATE takes the write lock at the start, so a second process cannot slip a write in
  // between the statements of the body.
  db.ExecuteNonQuery("BEGIN IMMEDIATE");
  try {
    body();
    db.ExecuteNonQuery("COMMIT");
  } catch (const platform::Error&) {
    // A failing ROLLBACK is swallowed so that the body's own error is the one rethrown.
    platform::skipOnError([&] { db.ExecuteNonQuery("ROLLBACK"); });
    throw;
  }
}

}  // namespace

ScreeningLog::ScreeningLog(ConnectionSource source, const platform::Clock& clock)
    : source_(std::move(source)), clock_(clock) {}

// Callers other than counts() wrap this in skipOnError, so a throw from the table setup ends only
// that one call.
std::shared_ptr<platform::Connection> ScreeningLog::ready() {
  std::shared_ptr<platform::Connection> db;
  // A throwing source counts as no database.
  platform::skipOnError([&] { db = source_(); });
  if (!db || !db->IsOpen()) return nullptr;
  // prepared_ holds the raw address of the last connection set up. The same connection skips the
  // setup, while a new connection object runs the CREATE and DELETE statements again.
  if (prepared_ == db.get()) return db;
  // One transaction: a new database gets its tables with one sync.
  inOneTransaction(*db, [&] {
    db->ExecuteNonQuery(
        "CREATE TABLE IF NOT EXISTS TTGCHALLENGELOG (ID INTEGER PRIMARY KEY, email TEXT COLLATE NOCASE NOT NULL, "
        "sent INTEGER NOT NULL)");
    db->ExecuteNonQuery("CREATE INDEX IF NOT EXISTS TTGCHALLENGELOG_email ON TTGCHALLENGELOG (email)");
    db->ExecuteNonQuery(
        "CREATE TABLE IF NOT EXISTS TTGHINTLOG (ID INTEGER PRIMARY KEY, email TEXT COLLATE NOCASE NOT NULL, "
        "sent INTEGER NOT NULL)");
    db->ExecuteNonQuery("CREATE INDEX IF NOT EXISTS TTGHINTLOG_email ON TTGHINTLOG (email)");
    db->ExecuteNonQuery(
        "CREATE TABLE IF NOT EXISTS TTGANSWERED (email TEXT COLLATE NOCASE PRIMARY KEY, answered INTEGER NOT NULL)");
    db->ExecuteNonQuery(
        "CREATE TABLE IF NOT EXISTS TTGSTATS (day TEXT NOT NULL, counter TEXT NOT NULL, n INTEGER NOT NULL, "
        "PRIMARY KEY (day, counter))");
    db->ExecuteNonQuery(
        "CREATE TABLE IF NOT EXISTS TTGDIGEST (written INTEGER NOT NULL, entryId TEXT NOT NULL, "
        "PRIMARY KEY (written, entryId))");
    // Once per connection: rows this old answer no question any more.
    const auto oldest = platform::unixSeconds(clock_.now() - kLogKeep);
    // oldest is now minus 720 hours, that is now minus 2592000 seconds; rows with an earlier time
    // are dropped.
    db->ExecuteNonQuery("DELETE FROM TTGCHALLENGELOG WHERE sent < ?", {oldest});
    db->ExecuteNonQuery("DELETE FROM TTGHINTLOG WHERE sent < ?", {oldest});
    db->ExecuteNonQuery("DELETE FROM TTGANSWERED WHERE answered < ?", {oldest});
    db->ExecuteNonQuery("DELETE FROM TTGDIGEST WHERE written < ?", {oldest});
  });
  // Set only after the transaction committed, so a failed setup is retried on the next call.
  prepared_ = db.get();
  return db;
}

void ScreeningLog::recordSent(const char* table, const std::string& address, platform::TimePoint when) {
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    // table is always one of the two fixed names passed by recordChallenge and recordHint, never
    // an outside value.
    db->ExecuteNonQuery(std::string("INSERT INTO ") + table + " (email, sent) VALUES (?, ?)",
                        {address, platform::unixSeconds(when)});
  });
}

void ScreeningLog::recordChallenge(const std::string& address, platform::TimePoint when) {
  recordSent("TTGCHALLENGELOG", address, when);
}

std::optional<platform::TimePoint> ScreeningLog::latestSince(const char* table, const std::string& address) {
  std::optional<platform::TimePoint> last;
  // Errors leave last empty, so the guards see no earlier challenge or hint.
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    // A row of the second the sender answered in counts as answered.
    auto rows = db->Execute(std::string("SELECT MAX(sent) AS sent FROM ") + table +
                                " WHERE email = ? AND sent > "
                                "COALESCE((SELECT answered FROM TTGANSWERED WHERE email = ?), -1)",
                            {address, address});
    // MAX over no rows still yields one row holding NULL, so the isInteger test below is what
    // finds "none".
    if (rows->Eof()) return;
    auto sent = rows->Field("sent");
    // Example: rows at 100 and 200, answered at 200. Only rows with sent > 200 count, so none
    // remain and the result is empty. With no TTGANSWERED row the -1 lets every row count.
    if (sent.isInteger()) last = platform::TimePoint(std::chrono::seconds(sent.integer()));
  });
  return last;
}

std::optional<platform::TimePoint> ScreeningLog::lastChallenge(const std::string& address) {
  return latestSince("TTGCHALLENGELOG", address);
}

void ScreeningLog::recordHint(const std::string& address, platform::TimePoint when) {
  recordSent("TTGHINTLOG", address, when);
}

std::optional<platform::TimePoint> ScreeningLog::lastHint(const std::string& address) {
  return latestSince("TTGHINTLOG", address);
}

void ScreeningLog::endInterval(const std::string& address, platform::TimePoint when) {
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    // The upsert keeps one row per address, case ignored. A later call overwrites the time even if
    // it is earlier.
    db->ExecuteNonQuery(
        "INSERT INTO TTGANSWERED (email, answered) VALUES (?, ?) "
        "ON CONFLICT (email) DO UPDATE SET answered = excluded.answered",
        {address, platform::unixSeconds(when)});
  });
}

int ScreeningLog::challengesSince(platform::TimePoint since) {
  int sent = 0;
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    // Counts every address, including rows sent before an answer, and includes a row exactly at
    // `since`.
    auto rows = db->Execute("SELECT COUNT(*) AS n FROM TTGCHALLENGELOG WHERE sent >= ?", {platform::unixSeconds(since)});
    // The 64-bit count is narrowed to int.
    if (!rows->Eof()) sent = static_cast<int>(rows->Field("n").integer());
  });
  return sent;
}

void ScreeningLog::count(platform::Date day, const std::string& counter) {
  // The key is the formatted date text and the counter, so repeated calls for one day and counter
  // add up in one entry.
  ++pending_[{platform::formatDate(day), counter}];
}

void ScreeningLog::flush() {
  if (pending_.empty()) return;
  // A moved-from map is valid but unspecified, and clear() makes it certainly empty. The counts
  // are taken out before any write, so a missing database or a failed transaction drops them
  // rather than retrying.
  auto pending = std::move(pending_);
  pending_.clear();
  std::shared_ptr<platform::Connection> db;
  platform::skipOnError([&] { db = ready(); });
  if (!db) return;
  platform::skipOnError([&] {
    inOneTransaction(*db, [&] {
      // The upsert adds to any stored count: 3 already stored plus 2 pending gives 5.
      for (const auto& [key, n] : pending)
        db->ExecuteNonQuery(
            "INSERT INTO TTGSTATS (day, counter, n) VALUES (?, ?, ?) "
            "ON CONFLICT (day, counter) DO UPDATE SET n = n + excluded.n",
            {key.first, key.second, n});
    });
  });
}

std::vector<DayCount> ScreeningLog::counts() {
  flush();
  std::vector<DayCount> out;
  auto db = ready();
  if (!db) return out;
  // Day text sorts by date when it has the YYYY-MM-DD form.
  auto rows = db->Execute("SELECT day, counter, n FROM TTGSTATS ORDER BY day, counter");
  for (; !rows->Eof(); rows->MoveNext())
    out.push_back({rows->Field("day").toText(), rows->Field("counter").toText(), rows->Field("n").integer()});
  return out;
}

bool ScreeningLog::recordDigest(const DigestRecord& digest) {
  std::shared_ptr<platform::Connection> db;
  platform::skipOnError([&] { db = ready(); });
  if (!db) return false;
  // The result of skipOnError is returned, so a failing write gives false. INSERT OR IGNORE
  // collapses repeated ids. An empty entryIds writes no row, so latestDigest would not find this
  // digest.
  return platform::skipOnError([&] {
    inOneTransaction(*db, [&] {
      for (const auto& id : digest.entryIds)
        db->ExecuteNonQuery("INSERT OR IGNORE INTO TTGDIGEST (written, entryId) VALUES (?, ?)",
                            {digest.writtenAt, id});
    });
  });
}

std::optional<DigestRecord> ScreeningLog::latestDigest() {
  std::optional<DigestRecord> latest;
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    auto rows = db->Execute("SELECT MAX(written) AS written FROM TTGDIGEST");
    // With no digest rows, MAX gives NULL and the result stays empty.
    if (rows->Eof() || !rows->Field("written").isInteger()) return;
    const auto writtenAt = rows->Field("written").integer();
    // The nested call runs ready() again, which is cheap once prepared_ matches. Its own errors
    // give an empty list rather than no digest.
    latest = DigestRecord{writtenAt, digestEntries(writtenAt)};
  });
  return latest;
}

std::vector<std::string> ScreeningLog::digestEntries(std::int64_t writtenAt) {
  std::vector<std::string> ids;
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    auto rows = db->Execute("SELECT entryId FROM TTGDIGEST WHERE written = ?", {writtenAt});
    for (; !rows->Eof(); rows->MoveNext()) ids.push_back(rows->Field("entryId").toText());
  });
  return ids;
}

void ScreeningLog::forgetDigest(std::int64_t writtenAt) {
  platform::skipOnError([&] {
    auto db = ready();
    // Removes every row of that written time, whatever its entryId.
    if (db) db->ExecuteNonQuery("DELETE FROM TTGDIGEST WHERE written = ?", {writtenAt});
  });
}

}  // namespace tollgate
