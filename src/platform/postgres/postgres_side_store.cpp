/*
 * Keeps each mail item's metadata, user properties, message id and delivery state in four tables
 * of the account's schema. session() connects on demand, requires the schema to exist, points
 * search_path at it and creates the tables under an advisory lock. Outside a batch each save is
 * one self-committing statement; between beginBatch and endBatch saves share one open transaction,
 * each in a savepoint. commit() ends that transaction when the outermost batch ends, when
 * kBatchLimit saves have gathered, or before any other write. asStoreError turns every failure
 * into a kMailStore Error.
 */
#include "platform/postgres/postgres_side_store.h"

#include "platform/crash_points.h"
#include "platform/error.h"
#include "platform/postgres/postgres_session.h"

namespace tollgate::platform::postgres {

using store_common::DeliveryState;
using store_common::ItemMetadata;

namespace {

// The advisory lock class under which the tables are made (see the hive's).
constexpr int kSideStoreLockClass = 0x74676973;

// Times are stored as the tick count of TimePoint's duration since its epoch; no time is NULL, and
// timeOf reverses both.
Variant timeValue(const std::optional<TimePoint>& time) {
  if (!time) return {};
  return Variant(static_cast<std::int64_t>(time->time_since_epoch().count()));
}

std::optional<TimePoint> timeOf(const Variant& value) {
  if (value.isEmpty()) return std::nullopt;
  return TimePoint(TimePoint::duration(value.integer()));
}

// Reads five delivery columns from `first` on (attempts, next_attempt, in_flight, given_up,
// last_error), so deliveries can put entry_id at 0 and pass 1.
DeliveryState deliveryOf(const std::vector<Variant>& row, std::size_t first) {
  DeliveryState state;
  state.attempts = static_cast<int>(row[first].integer());
  state.nextAttempt = timeOf(row[first + 1]);
  state.inFlight = row[first + 2].integer() != 0;
  state.givenUp = row[first + 3].integer() != 0;
  state.lastError = row[first + 4].toText();
  return state;
}

// A text[] parameter of one field of each property: every element quoted,
// its quotes and backslashes escaped, as PostgreSQL reads an array.
std::string arrayOf(const ItemMetadata& data, std::string std::pair<std::string, std::string>::*field) {
  // For names a\b and c the text is {"a\\b","c"}: with every element quoted, commas and braces
  // inside need no care; no properties give {}.
  std::string text = "{";
  for (const auto& property : data.userProperties) {
    if (text.size() > 1) text += ',';
    text += '"';
    for (char c : property.*field) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "}";
}

// A save in one statement, so that alone it is one round trip and one
// commit: the item's row and its properties are upserted (the properties
// from arrays, numbered in order) and those past the new count deleted;
// empty data deletes all the entry holds. No row is touched twice, as the
// parts of one statement see the same snapshot.
PostgresSession::Statement saveStatement(const std::string& entryId, const ItemMetadata& data) {
  // Empty data clears the entry from the three item tables; its delivery row is left alone.
  if (data.empty())
    return {"WITH properties AS (DELETE FROM ttg_user_properties WHERE entry_id = $1), "
            "message_id AS (DELETE FROM ttg_message_ids WHERE entry_id = $1) "
            "DELETE FROM ttg_items WHERE entry_id = $1",
            {entryId}};
  // Parameters go untyped, hence the casts. unnest WITH ORDINALITY numbers positions from 1, so
  // with 3 properties positions 1 to 3 are upserted and $7 = 3 deletes positions 4 and up left by
  // a longer earlier save.
  return {"WITH item AS (INSERT INTO ttg_items(entry_id, expiry, no_aging, subject) "
          "VALUES($1::text, $2::bigint, $3::bigint, $4::text) ON CONFLICT (entry_id) DO UPDATE SET "
          "expiry = EXCLUDED.expiry, no_aging = EXCLUDED.no_aging, subject = EXCLUDED.subject), "
          "properties AS (INSERT INTO ttg_user_properties(entry_id, position, name, value) "
          "SELECT $1::text, p.position, p.name, p.value FROM unnest($5::text[], $6::text[]) "
          "WITH ORDINALITY AS p(name, value, position) "
          "ON CONFLICT (entry_id, position) DO UPDATE SET name = EXCLUDED.name, value = EXCLUDED.value) "
          "DELETE FROM ttg_user_properties WHERE entry_id = $1::text AND position > $7::bigint",
          {entryId, timeValue(data.expiry), std::int64_t{data.noAging}, data.subject ? Variant(*data.subject) : Variant(),
           arrayOf(data, &std::pair<std::string, std::string>::first),
           arrayOf(data, &std::pair<std::string, std::string>::second),
           static_cast<std::int64_t>(data.userProperties.size())}};
}

// Failures of the side store are the mail store's, as on SQLite.
template <class Body>
auto asStoreError(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const Error& e) {
    // An error already of the mail-store kind passes unchanged, so nested wrappers do not prefix
    // its text twice.
    if (e.number() == errors::kMailStore) throw;
    throw Error(errors::kMailStore, "The item store failed: " + e.description());
  }
}

}  // namespace

PostgresSideStore::PostgresSideStore(const std::string& url, PostgresAccess access)
    : target_(parsePostgresUrl(url)), access_(std::move(access)) {}

PostgresSideStore::~PostgresSideStore() {
  // A batch still open (its owner is gone) is kept rather than lost.
  try {
    // commit() does nothing when no save is pending; its errors cannot leave a destructor and are
    // dropped.
    commit();
  } catch (const Error&) {
  }
}

store_common::SideStoreMaker PostgresSideStore::maker(const std::string& url, const PostgresAccess& access) {
  // The path argument is ignored: every store this maker builds uses the same url and access.
  return [url, access](const std::filesystem::path&) { return std::make_unique<PostgresSideStore>(url, access); };
}

PostgresSession& PostgresSideStore::session() {
  if (session_ && !session_->broken()) return *session_;
  session_.reset();
  // The lost connection took the batch's open transaction with it, so the pending count is cleared
  // and the loss reported; the next call reconnects.
  if (batchedSaves_ > 0) {
    // Said once, rather than the batch's saves vanishing unnoticed.
    batchedSaves_ = 0;
    throw Error(errors::kMailStore, "The item store failed: Database [ " + target_.text() +
                                        " ]: the connection was lost before the batch's saves were committed");
  }
  auto fresh = std::make_unique<PostgresSession>(target_, access_);
  // Unlike the hive, the store never creates the schema; a missing one is an error.
  if (!fresh->schemaExists())
    throw Error(errors::kMailStore, "The item store failed: schema [ " + target_.text() + " ] not found");
  fresh->useSchema();
  fresh->command("BEGIN");
  // The lock serialises table creation among hosts connecting to this schema at once; COMMIT
  // releases it.
  fresh->command("SELECT pg_advisory_xact_lock($1, hashtext($2))", {kSideStoreLockClass, target_.schema});
  fresh->command(
      "CREATE TABLE IF NOT EXISTS ttg_items(entry_id TEXT PRIMARY KEY, expiry BIGINT, "
      "no_aging BIGINT NOT NULL DEFAULT 0, subject TEXT)");
  fresh->command(
      "CREATE TABLE IF NOT EXISTS ttg_user_properties(entry_id TEXT NOT NULL, position BIGINT NOT NULL, "
      "name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(entry_id, position))");
  fresh->command("CREATE TABLE IF NOT EXISTS ttg_message_ids(entry_id TEXT PRIMARY KEY, message_id TEXT NOT NULL)");
  fresh->command(
      "CREATE TABLE IF NOT EXISTS ttg_deliveries(entry_id TEXT PRIMARY KEY, attempts BIGINT NOT NULL, "
      "next_attempt BIGINT, in_flight BIGINT NOT NULL, given_up BIGINT NOT NULL, last_error TEXT NOT NULL)");
  fresh->command("COMMIT");
  // The session is kept only once the tables exist; if any step throws, session_ stays empty and
  // the next call starts over.
  session_ = std::move(fresh);
  return *session_;
}

template <class Body>
void PostgresSideStore::transaction(const char* crashPointName, Body&& body) {
  // A pending batch is committed first, so this BEGIN never meets an open transaction.
  commit();
  asStoreError([&] {
    auto& db = session();
    crashPoint(crashPointName);
    db.command("BEGIN");
    try {
      body(db);
      db.command("COMMIT");
    } catch (const Error&) {
      if (!db.broken()) db.command("ROLLBACK");
      throw;
    }
  });
}

ItemMetadata PostgresSideStore::load(const std::string& entryId) {
  return asStoreError([&] {
    auto& db = session();
    ItemMetadata data;
    // Without an item row, expiry, noAging and subject keep ItemMetadata's defaults; the
    // properties are still read.
    auto item = db.query("SELECT expiry, no_aging, subject FROM ttg_items WHERE entry_id = $1", {entryId});
    if (!item.values.empty()) {
      const auto& row = item.values.front();
      data.expiry = timeOf(row[0]);
      data.noAging = row[1].integer() != 0;
      if (!row[2].isEmpty()) data.subject = row[2].toText();
    }
    auto properties =
        db.query("SELECT name, value FROM ttg_user_properties WHERE entry_id = $1 ORDER BY position", {entryId});
    for (const auto& row : properties.values) data.userProperties.emplace_back(row[0].toText(), row[1].toText());
    return data;
  });
}

void PostgresSideStore::save(const std::string& entryId, const ItemMetadata& data) {
  auto statement = saveStatement(entryId, data);
  // Outside a batch the statement commits itself; pending batch saves are committed first so the
  // writes keep their order.
  if (batches_ == 0) {
    commit();
    asStoreError([&] {
      auto& db = session();
      crashPoint("item store commit");
      db.command(statement.sql, statement.params);
    });
    return;
  }
  asStoreError([&] { saveInBatch(session(), std::move(statement)); });
  // At kBatchLimit saves the transaction is committed; the next batched save opens a new one in
  // saveInBatch.
  if (batchedSaves_ >= kBatchLimit) commit();
}

// A batch's saves share one transaction, each in a savepoint so that a
// failed one undoes itself alone; the savepoint goes with the save in one
// round trip (and the transaction's BEGIN with the first).
void PostgresSideStore::saveInBatch(PostgresSession& db, PostgresSession::Statement statement) {
  std::vector<PostgresSession::Statement> steps;
  // BEGIN goes only with a batch transaction's first save; later saves join the open transaction.
  if (!db.inTransaction()) steps.push_back({"BEGIN", {}});
  steps.push_back({"SAVEPOINT item", {}});
  steps.push_back(std::move(statement));
  steps.push_back({"RELEASE item", {}});
  try {
    db.commands(steps);
  } catch (const Error&) {
    // A transaction holding no other save goes whole, so that none is
    // left open with nothing to commit.
    if (batchedSaves_ == 0 || db.broken()) {
      rollback(db);
      throw;
    }
    // Only this save is undone: rolling back to the savepoint clears the transaction's failed
    // state, so earlier saves stay committable; if even that fails, the whole batch goes.
    try {
      db.commands({{"ROLLBACK TO item", {}}, {"RELEASE item", {}}});
    } catch (const Error&) {
      rollback(db);
    }
    throw;
  }
  ++batchedSaves_;
}

void PostgresSideStore::rollback(PostgresSession& db) {
  // The count is cleared first, so commit() finds nothing pending even when the ROLLBACK cannot be
  // sent.
  batchedSaves_ = 0;
  if (db.broken() || !db.inTransaction()) return;
  try {
    db.command("ROLLBACK");
  } catch (const Error&) {
    // The failure being handled is the one to report.
  }
}

void PostgresSideStore::beginBatch() { ++batches_; }

void PostgresSideStore::endBatch() {
  // Batches nest: only the outermost endBatch commits, and one without a matching beginBatch does
  // nothing.
  if (batches_ > 0 && --batches_ == 0) commit();
}

void PostgresSideStore::commit() {
  if (batchedSaves_ == 0) return;
  asStoreError([&] {
    auto& db = *session_;
    crashPoint("item store commit");
    try {
      db.command("COMMIT");
    } catch (const Error&) {
      // A failed COMMIT leaves nothing pending: rollback clears the count whether or not its
      // ROLLBACK reaches the server.
      rollback(db);
      throw;
    }
    batchedSaves_ = 0;
  });
}

DeliveryState PostgresSideStore::delivery(const std::string& entryId) {
  return asStoreError([&] {
    auto rows = session().query(
        "SELECT attempts, next_attempt, in_flight, given_up, last_error FROM ttg_deliveries WHERE entry_id = $1",
        {entryId});
    // An entry without a row reads as the default state.
    return rows.values.empty() ? DeliveryState{} : deliveryOf(rows.values.front(), 0);
  });
}

void PostgresSideStore::saveDelivery(const std::string& entryId, const DeliveryState& state) {
  commit();
  asStoreError([&] {
    auto& db = session();
    crashPoint("delivery record");
    // The default state is kept as no row, so delivery() reads it back unchanged.
    if (state == DeliveryState{}) {
      db.command("DELETE FROM ttg_deliveries WHERE entry_id = $1", {entryId});
      return;
    }
    db.command(
        "INSERT INTO ttg_deliveries(entry_id, attempts, next_attempt, in_flight, given_up, last_error) "
        "VALUES($1, $2, $3, $4, $5, $6) ON CONFLICT (entry_id) DO UPDATE SET attempts = EXCLUDED.attempts, "
        "next_attempt = EXCLUDED.next_attempt, in_flight = EXCLUDED.in_flight, given_up = EXCLUDED.given_up, "
        "last_error = EXCLUDED.last_error",
        {entryId, std::int64_t{state.attempts}, timeValue(state.nextAttempt), std::int64_t{state.inFlight},
         std::int64_t{state.givenUp}, state.lastError});
  });
}

std::vector<std::pair<std::string, DeliveryState>> PostgresSideStore::deliveries() {
  return asStoreError([&] {
    std::vector<std::pair<std::string, DeliveryState>> all;
    // Byte order, as SQLite sorts.
    auto rows = session().query(
        "SELECT entry_id, attempts, next_attempt, in_flight, given_up, last_error FROM ttg_deliveries "
        "ORDER BY entry_id COLLATE \"C\"");
    for (const auto& row : rows.values) all.emplace_back(row[0].toText(), deliveryOf(row, 1));
    return all;
  });
}

void PostgresSideStore::saveMessageId(const std::string& entryId, const std::string& messageId) {
  commit();
  asStoreError([&] {
    auto& db = session();
    crashPoint("item store commit");
    db.command(
        "INSERT INTO ttg_message_ids(entry_id, message_id) VALUES($1, $2) "
        "ON CONFLICT (entry_id) DO UPDATE SET message_id = EXCLUDED.message_id",
        {entryId, messageId});
  });
}

std::vector<store_common::SideStore::Entry> PostgresSideStore::entriesUnder(const std::string& prefix) {
  return asStoreError([&] {
    std::vector<Entry> out;
    // substr rather than LIKE keeps % and _ in the prefix literal; an empty prefix matches every
    // item, and an item without a message id gets an empty one.
    auto rows = session().query(
        "SELECT ttg_items.entry_id, COALESCE(ttg_message_ids.message_id, '') FROM ttg_items "
        "LEFT JOIN ttg_message_ids ON ttg_message_ids.entry_id = ttg_items.entry_id "
        "WHERE substr(ttg_items.entry_id, 1, length($1)) = $1 ORDER BY ttg_items.entry_id COLLATE \"C\"",
        {prefix});
    for (const auto& row : rows.values) out.push_back({row[0].toText(), row[1].toText()});
    return out;
  });
}

void PostgresSideStore::rename(const std::string& from, const std::string& to) {
  // Renaming onto itself would delete the entry in the first loop below.
  if (from == to) return;
  transaction("item store commit", [&](PostgresSession& db) {
    // Whatever `to` held is deleted first so the updates meet no key already in use; delivery rows
    // are not moved, and all six statements commit or fail together.
    for (const char* sql : {"DELETE FROM ttg_items WHERE entry_id = $1", "DELETE FROM ttg_user_properties WHERE entry_id = $1",
                            "DELETE FROM ttg_message_ids WHERE entry_id = $1"})
      db.command(sql, {to});
    for (const char* sql : {"UPDATE ttg_items SET entry_id = $2 WHERE entry_id = $1",
                            "UPDATE ttg_user_properties SET entry_id = $2 WHERE entry_id = $1",
                            "UPDATE ttg_message_ids SET entry_id = $2 WHERE entry_id = $1"})
      db.command(sql, {from, to});
  });
}

}  // namespace tollgate::platform::postgres
