#include "platform/store_common/side_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/crash_points.h"
#include "platform/error.h"
#include "platform/posix_io.h"

namespace tollgate::platform::store_common {

// A prepared statement with its values bound by position. Statements are
// prepared once per connection and reset after each use: every stamp of a
// screened message saves, so preparing anew each time is a large part of
// the cost.
class SqliteSideStore::Statement {
 public:
  Statement(SqliteSideStore& store, const char* sql) : store_(store), stmt_(store.prepared(sql)) {}
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const std::string& text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, long long value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  // True while there is a row to read.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) store_.fail("step");
    return false;
  }
  bool isNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  long long integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) {
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) store_.fail("bind");
  }
  SqliteSideStore& store_;
  sqlite3_stmt* stmt_ = nullptr;
};

void SqliteSideStore::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::unique_ptr<SideStore> makeSideStore(const SideStoreMaker& maker, const std::filesystem::path& file) {
  if (maker) return maker(file);
  return std::make_unique<SqliteSideStore>(file);
}

SqliteSideStore::SqliteSideStore(std::filesystem::path file) : file_(std::move(file)) {}

SqliteSideStore::~SqliteSideStore() {
  // A batch still open (its owner is gone) is kept rather than lost; a
  // commit that fails here rolls it back, as any other does.
  try {
    commit();
  } catch (const Error&) {
  }
  finalizeStatements();
}

void SqliteSideStore::finalizeStatements() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
}

sqlite3_stmt* SqliteSideStore::prepared(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) fail("prepare");
  statements_.emplace(sql, stmt);
  return stmt;
}

void SqliteSideStore::fail(const std::string& what) {
  std::string reason = db_ ? sqlite3_errmsg(db_.get()) : "cannot open";
  throw Error(errors::kMailStore, "The item store " + file_.string() + " failed (" + what + "): " + reason);
}

void SqliteSideStore::execute(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

namespace {

// The two tables every stamp writes, clustered on their keys (WITHOUT
// ROWID): a save then writes one page of each instead of a table page and
// an index page, which halved the pages a screened message costs.
std::string itemsTable(const std::string& name) {
  return "CREATE TABLE IF NOT EXISTS " + name +
         "(entry_id TEXT PRIMARY KEY, expiry INTEGER, no_aging INTEGER NOT NULL DEFAULT 0, subject TEXT) "
         "WITHOUT ROWID;";
}
std::string userPropertiesTable(const std::string& name) {
  return "CREATE TABLE IF NOT EXISTS " + name +
         "(entry_id TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
         "PRIMARY KEY(entry_id, position)) WITHOUT ROWID;";
}

}  // namespace

// A store made by an earlier version has these tables with rowids: they
// are copied into the clustered form once, in one transaction, so a crash
// leaves either form whole. The columns are the same, so an earlier version
// still reads the file.
void SqliteSideStore::migrateRowidTables() {
  {
    Statement rowidTables(*this,
                          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                          "name IN ('items', 'user_properties') AND sql NOT LIKE '%WITHOUT ROWID%'");
    if (!rowidTables.step() || rowidTables.integer(0) == 0) return;
  }
  crashPoint("item store commit");
  const std::string migration = "BEGIN IMMEDIATE;" + itemsTable("clustered_items") +
                                "INSERT INTO clustered_items SELECT entry_id, expiry, no_aging, subject FROM items;"
                                "DROP TABLE items;"
                                "ALTER TABLE clustered_items RENAME TO items;" +
                                userPropertiesTable("clustered_user_properties") +
                                "INSERT INTO clustered_user_properties "
                                "SELECT entry_id, position, name, value FROM user_properties;"
                                "DROP TABLE user_properties;"
                                "ALTER TABLE clustered_user_properties RENAME TO user_properties;"
                                "COMMIT";
  try {
    execute(migration.c_str());
  } catch (const Error&) {
    rollback();
    throw;
  }
}

bool SqliteSideStore::open(bool create) {
  if (db_) return true;
  std::error_code ec;
  if (!create && !std::filesystem::exists(file_, ec)) return false;
  // SQLite would create the file with the umask's mode (often 0644); its
  // journal files take the file's mode, so making it private first keeps
  // them private too. A store made by an older version is made private here.
  if (create) {
    UniqueFd made(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!made || ::fchmod(made.get(), 0600) != 0)
      throw Error(errors::kMailStore, failure("Cannot create the item store", file_.string(), errno));
  }
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file_.c_str(), &raw, flags, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    std::string reason = raw ? sqlite3_errmsg(raw) : "out of memory";
    db_.reset();
    throw Error(errors::kMailStore, "Cannot open the item store " + file_.string() + ": " + reason);
  }
  sqlite3_extended_result_codes(db_.get(), 1);
  // Several programs may work on the same mailbox.
  sqlite3_busy_timeout(db_.get(), 5000);
  try {
    execute("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL keeps the file consistent through any crash and
    // loses at most the last commits on power failure; a full sync on every
    // stamp made screening disk-bound. Mail files are written and synced
    // separately, so no message depends on this.
    execute("PRAGMA synchronous=NORMAL");
    const std::string tables =
        itemsTable("items") + userPropertiesTable("user_properties") +
        "CREATE TABLE IF NOT EXISTS message_ids(entry_id TEXT PRIMARY KEY, message_id TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS deliveries(entry_id TEXT PRIMARY KEY, attempts INTEGER NOT NULL, "
        "next_attempt INTEGER, in_flight INTEGER NOT NULL, given_up INTEGER NOT NULL, last_error TEXT NOT NULL)";
    execute(tables.c_str());
    migrateRowidTables();
  } catch (const Error&) {
    finalizeStatements();
    db_.reset();
    throw;
  }
  return true;
}

ItemMetadata SqliteSideStore::load(const std::string& entryId) {
  ItemMetadata data;
  if (!open(false)) return data;
  Statement item(*this, "SELECT expiry, no_aging, subject FROM items WHERE entry_id = ?");
  item.bind(1, entryId);
  if (item.step()) {
    if (!item.isNull(0)) data.expiry = TimePoint(TimePoint::duration(item.integer(0)));
    data.noAging = item.integer(1) != 0;
    if (!item.isNull(2)) data.subject = item.text(2);
  }
  Statement properties(*this, "SELECT name, value FROM user_properties WHERE entry_id = ? ORDER BY position");
  properties.bind(1, entryId);
  while (properties.step()) data.userProperties.emplace_back(properties.text(0), properties.text(1));
  return data;
}

void SqliteSideStore::rollback() {
  batchedSaves_ = 0;
  sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

template <class Body>
void SqliteSideStore::transaction(bool mayJoinBatch, Body&& body) {
  if (!mayJoinBatch || batches_ == 0) {
    commit();
    crashPoint("item store commit");
    Statement(*this, "BEGIN IMMEDIATE").step();
    try {
      body();
      Statement(*this, "COMMIT").step();
    } catch (const Error&) {
      rollback();
      throw;
    }
    return;
  }
  if (batchedSaves_ == 0) Statement(*this, "BEGIN IMMEDIATE").step();
  ++batchedSaves_;
  // A failed save undoes itself alone: the batch's other saves stay.
  Statement(*this, "SAVEPOINT item").step();
  try {
    body();
  } catch (const Error&) {
    sqlite3_exec(db_.get(), "ROLLBACK TO item; RELEASE item", nullptr, nullptr, nullptr);
    throw;
  }
  Statement(*this, "RELEASE item").step();
  if (batchedSaves_ >= kBatchLimit) commit();
}

void SqliteSideStore::beginBatch() { ++batches_; }

void SqliteSideStore::endBatch() {
  if (batches_ > 0 && --batches_ == 0) commit();
}

void SqliteSideStore::commit() {
  if (batchedSaves_ == 0) return;
  crashPoint("item store commit");
  try {
    Statement(*this, "COMMIT").step();
  } catch (const Error&) {
    rollback();
    throw;
  }
  batchedSaves_ = 0;
}

void SqliteSideStore::save(const std::string& entryId, const ItemMetadata& data) {
  if (!open(!data.empty())) return;  // nothing stored, nothing to remove
  transaction(true, [&] {
    Statement(*this, "DELETE FROM user_properties WHERE entry_id = ?").bind(1, entryId).step();
    Statement(*this, "DELETE FROM items WHERE entry_id = ?").bind(1, entryId).step();
    if (data.empty()) {
      Statement(*this, "DELETE FROM message_ids WHERE entry_id = ?").bind(1, entryId).step();
      return;
    }
    Statement item(*this, "INSERT INTO items(entry_id, expiry, no_aging, subject) VALUES(?, ?, ?, ?)");
    item.bind(1, entryId);
    if (data.expiry) item.bind(2, static_cast<long long>(data.expiry->time_since_epoch().count()));
    else item.bindNull(2);
    item.bind(3, data.noAging ? 1LL : 0LL);
    if (data.subject) item.bind(4, *data.subject);
    else item.bindNull(4);
    item.step();
    long long position = 1;
    for (auto& [name, value] : data.userProperties) {
      Statement(*this, "INSERT INTO user_properties(entry_id, position, name, value) VALUES(?, ?, ?, ?)")
          .bind(1, entryId)
          .bind(2, position++)
          .bind(3, name)
          .bind(4, value)
          .step();
    }
  });
}

namespace {

DeliveryState deliveryOf(auto& row, int first) {
  DeliveryState state;
  state.attempts = static_cast<int>(row.integer(first));
  if (!row.isNull(first + 1)) state.nextAttempt = TimePoint(TimePoint::duration(row.integer(first + 1)));
  state.inFlight = row.integer(first + 2) != 0;
  state.givenUp = row.integer(first + 3) != 0;
  state.lastError = row.text(first + 4);
  return state;
}

}  // namespace

DeliveryState SqliteSideStore::delivery(const std::string& entryId) {
  if (!open(false)) return {};
  Statement row(*this, "SELECT attempts, next_attempt, in_flight, given_up, last_error FROM deliveries WHERE entry_id = ?");
  row.bind(1, entryId);
  return row.step() ? deliveryOf(row, 0) : DeliveryState{};
}

void SqliteSideStore::saveDelivery(const std::string& entryId, const DeliveryState& state) {
  const bool forget = state == DeliveryState{};
  if (!open(!forget)) return;
  commit();
  crashPoint("delivery record");
  if (forget) {
    Statement(*this, "DELETE FROM deliveries WHERE entry_id = ?").bind(1, entryId).step();
    return;
  }
  Statement row(*this,
                "INSERT OR REPLACE INTO deliveries(entry_id, attempts, next_attempt, in_flight, given_up, last_error) "
                "VALUES(?, ?, ?, ?, ?, ?)");
  row.bind(1, entryId).bind(2, static_cast<long long>(state.attempts));
  if (state.nextAttempt) row.bind(3, static_cast<long long>(state.nextAttempt->time_since_epoch().count()));
  else row.bindNull(3);
  row.bind(4, state.inFlight ? 1LL : 0LL).bind(5, state.givenUp ? 1LL : 0LL).bind(6, state.lastError);
  row.step();
}

std::vector<std::pair<std::string, DeliveryState>> SqliteSideStore::deliveries() {
  std::vector<std::pair<std::string, DeliveryState>> all;
  if (!open(false)) return all;
  Statement rows(*this,
                 "SELECT entry_id, attempts, next_attempt, in_flight, given_up, last_error FROM deliveries ORDER BY entry_id");
  while (rows.step()) all.emplace_back(rows.text(0), deliveryOf(rows, 1));
  return all;
}

void SqliteSideStore::saveMessageId(const std::string& entryId, const std::string& messageId) {
  open(true);
  commit();
  crashPoint("item store commit");
  Statement(*this, "INSERT OR REPLACE INTO message_ids(entry_id, message_id) VALUES(?, ?)")
      .bind(1, entryId)
      .bind(2, messageId)
      .step();
}

std::vector<SideStore::Entry> SqliteSideStore::entriesUnder(const std::string& prefix) {
  std::vector<Entry> out;
  if (!open(false)) return out;
  Statement entries(*this,
                    "SELECT items.entry_id, COALESCE(message_ids.message_id, '') FROM items "
                    "LEFT JOIN message_ids ON message_ids.entry_id = items.entry_id "
                    "WHERE substr(items.entry_id, 1, length(?1)) = ?1 ORDER BY items.entry_id");
  entries.bind(1, prefix);
  while (entries.step()) out.push_back({entries.text(0), entries.text(1)});
  return out;
}

void SqliteSideStore::rename(const std::string& from, const std::string& to) {
  if (from == to || !open(false)) return;
  transaction(false, [&] {
    for (const char* sql : {"DELETE FROM items WHERE entry_id = ?2", "DELETE FROM user_properties WHERE entry_id = ?2",
                            "DELETE FROM message_ids WHERE entry_id = ?2",
                            "UPDATE items SET entry_id = ?2 WHERE entry_id = ?1",
                            "UPDATE user_properties SET entry_id = ?2 WHERE entry_id = ?1",
                            "UPDATE message_ids SET entry_id = ?2 WHERE entry_id = ?1"})
      Statement(*this, sql).bind(1, from).bind(2, to).step();
  });
}

}  // namespace tollgate::platform::store_common
