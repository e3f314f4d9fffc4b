/*
 * Keeps an account's settings hive as rows of the schema's settings table, through one
 * PostgresSession that session() replaces whenever its connection was lost. readHive loads every
 * row into a fresh Hive and hands it to the step without a transaction. writeHive opens a
 * transaction, takes the schema's advisory lock, makes the schema and table when missing, loads,
 * runs the step, and rewrites all rows only when the step succeeded and changed the hive. Value
 * bytes are kept as lower-case hex text. Server errors become kIoFailed and damaged rows
 * kCorruptHive, each with the last error set.
 */
#include "platform/postgres/postgres_hive.h"

#include "platform/error.h"
#include "platform/postgres/postgres_session.h"

namespace tollgate::platform::postgres {

namespace {

// The two-number advisory locks are a space of their own: the single-number
// ones stay free for whatever else shares the database.
constexpr int kSettingsLockClass = 0x74676873;

// Values may be binary; text columns cannot hold a NUL byte.
std::string toHex(const std::string& bytes) {
  // Each byte becomes two digits, high half first: byte 0x3F gives "3f", so the text is always
  // twice the byte count.
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Accepts only what toHex writes: an odd length or any character outside 0-9 and a-f (upper case
// included) gives false, with `bytes` possibly half filled.
bool fromHex(const std::string& hex, std::string& bytes) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2) return false;
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace

PostgresHive::PostgresHive(const std::string& url, PostgresAccess access)
    : target_(parsePostgresUrl(url)), access_(std::move(access)) {}

PostgresHive::~PostgresHive() = default;

PostgresSession& PostgresHive::session() {
  // A failed connect throws from make_unique after the reset, leaving session_ empty so the next
  // call tries again.
  if (!session_ || session_->broken()) {
    session_.reset();
    session_ = std::make_unique<PostgresSession>(target_, access_);
  }
  return *session_;
}

bool PostgresHive::load(PostgresSession& db, Hive& hive) {
  const std::string table = db.quotedSchema() + "." + kSettingsTable;
  // to_regclass gives NULL for a missing table or schema, so a hive never written reads as empty
  // instead of failing.
  if (db.query("SELECT to_regclass($1) IS NOT NULL AS present", {table}).values.at(0).at(0).integer() == 0) return true;
  // Shorter paths sort first, so a parent key's rows come before its children's, and NULLS FIRST
  // puts a key's own row before its values.
  auto rows = db.query("SELECT path, name, type, data FROM " + table + " ORDER BY length(path), path, name NULLS FIRST");
  for (const auto& row : rows.values) {
    const std::string path = row[0].toText();
    const bool isValue = !row[1].isEmpty();
    HiveValue value;
    // The first bad row stops the load, so the caller never gets a partly read hive.
    const bool valid = isValidKeyPath(path) && (!isValue || (isValidValueName(row[1].toText()) && row[2].isInteger() &&
                                                             row[3].isText() && fromHex(row[3].text(), value.data)));
    if (!valid) {
      setLastError("The settings in " + target_.text() + " are damaged at key " + path +
                   ". No settings were read; correct or remove the row, Tollgate will not overwrite it.");
      return false;
    }
    hive.createKey(path);
    if (!isValue) continue;
    value.type = static_cast<std::uint32_t>(row[2].integer());
    hive.setValue(path, row[1].text(), std::move(value));
  }
  return true;
}

void PostgresHive::store(PostgresSession& db, const Hive& hive) {
  const std::string table = db.quotedSchema() + "." + kSettingsTable;
  // The table is rewritten whole, inside writeHive's transaction, so other readers see either the
  // old rows or the new ones.
  db.command("DELETE FROM " + table);
  const std::string insert = "INSERT INTO " + table + " (path, name, type, data) VALUES ($1, $2, $3, $4)";
  for (const auto& [folded, key] : hive.keys()) {
    // A key row has NULL name, type and data; load reads an empty name as a key without a value.
    db.command(insert, {key.path, {}, {}, {}});
    for (const auto& [upper, value] : key.values)
      db.command(insert, {key.path, value.name, std::int64_t{value.value.type}, toHex(value.value.data)});
  }
}

RegStatus PostgresHive::readHive(const ReadStep& step) {
  Hive hive;
  try {
    if (!load(session(), hive)) return reg::kCorruptHive;
  } catch (const Error& e) {
    setLastError("Cannot read the settings: " + e.description());
    return reg::kIoFailed;
  }
  return step(hive);
}

RegStatus PostgresHive::writeHive(const WriteStep& step) {
  try {
    auto& db = session();
    db.command("BEGIN");
    RegStatus status = reg::kSuccess;
    try {
      // Held until COMMIT or ROLLBACK, the lock serialises this schema's writers, so the load
      // below sees the last writer's rows.
      db.command("SELECT pg_advisory_xact_lock($1, hashtext($2))", {kSettingsLockClass, target_.schema});
      db.command("CREATE SCHEMA IF NOT EXISTS " + db.quotedSchema());
      db.command("CREATE TABLE IF NOT EXISTS " + db.quotedSchema() + "." + kSettingsTable +
                 " (path TEXT NOT NULL, name TEXT, type BIGINT, data TEXT)");
      Hive hive;
      if (!load(db, hive)) {
        status = reg::kCorruptHive;
      } else {
        const Hive before = hive;
        status = step(hive);
        // An unchanged hive writes nothing, and a step that fails rolls back at the
        // COMMIT/ROLLBACK below.
        if (status == reg::kSuccess && !(hive == before)) store(db, hive);
      }
    } catch (...) {
      // With the connection gone there is nothing to roll back: the server ends the transaction
      // with the connection.
      if (!db.broken()) db.command("ROLLBACK");
      throw;
    }
    db.command(status == reg::kSuccess ? "COMMIT" : "ROLLBACK");
    return status;
  } catch (const Error& e) {
    setLastError("Cannot write the settings: " + e.description());
    return reg::kIoFailed;
  }
}

}  // namespace tollgate::platform::postgres
