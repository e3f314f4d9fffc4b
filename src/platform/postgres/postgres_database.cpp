#include "platform/postgres/postgres_database.h"

#include <cctype>
#include <map>
#include <regex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/postgres/postgres_dialect.h"
#include "platform/postgres/postgres_session.h"
#include "platform/rows_recordset.h"
#include "platform/text.h"

namespace tollgate::platform::postgres {

namespace {

constexpr auto kFlags = std::regex::ECMAScript | std::regex::icase;

// COMMIT, END or ROLLBACK: a statement that ends a transaction.
bool endsTransaction(const std::string& sql) {
  return isJust(sql, "COMMIT") || isJust(sql, "END") || isJust(sql, "ROLLBACK");
}

// What SQLite gives the statements for free, made in the account's schema:
// a collation that ignores case for the email columns, instr(), and a
// counter every change of the contact tables moves (PRAGMA data_version).
void createSupport(PostgresSession& session) {
  session.command(std::string("CREATE COLLATION IF NOT EXISTS ") + kNoCaseCollation +
                  " (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
  session.command(
      "CREATE OR REPLACE FUNCTION instr(haystack text, needle text) RETURNS integer LANGUAGE sql IMMUTABLE "
      "AS 'SELECT strpos(haystack, needle)'");
  session.command(std::string("CREATE SEQUENCE IF NOT EXISTS ") + kDataVersionSequence);
  // Named with its schema: the trigger runs under any search_path.
  session.command("CREATE OR REPLACE FUNCTION ttg_count_change() RETURNS trigger LANGUAGE plpgsql AS "
                  "'BEGIN PERFORM nextval(''" + session.quotedSchema() + "." + kDataVersionSequence +
                  "''); RETURN NULL; END'");
}

void countChanges(PostgresSession& session) {
  auto tables = session.query(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 AND table_type = 'BASE TABLE' "
      "AND table_name <> $2",
      {session.target().schema, kSettingsTable});
  for (const auto& row : tables.values)
    session.command("CREATE TRIGGER ttg_count_change AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " +
                    session.quoted(row[0].text()) + " FOR EACH STATEMENT EXECUTE FUNCTION ttg_count_change()");
}

class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(PostgresAccess access, std::shared_ptr<PostgresSession> session = nullptr)
      : access_(std::move(access)), session_(std::move(session)) {}

  void Open(const std::string& url) override {
    auto target = parsePostgresUrl(url);
    if (IsOpen()) throw Error(errors::kDatabase, session_->prefix() + "the connection is already open");
    auto session = std::make_shared<PostgresSession>(std::move(target), access_);
    if (!session->schemaExists())
      throw Error(errors::kFileNotFound, "Database schema [ " + session->target().text() + " ] not found");
    session->useSchema();
    session_ = std::move(session);
  }
  bool IsOpen() override { return session_ != nullptr; }
  void Close() override {
    session_.reset();
    forgetSchema();
  }

  std::shared_ptr<Recordset> Execute(const std::string& sql, const std::vector<Variant>& params) override {
    auto& session = ready(sql);
    return std::make_shared<RowsRecordset>(alone(session, sql, {translate(session, sql, params), params}, true).rows,
                                           nullptr);
  }

  std::int64_t ExecuteNonQuery(const std::string& sql, const std::vector<Variant>& params) override {
    auto& session = ready(sql);
    return alone(session, sql, {translate(session, sql, params), params}, false).changed;
  }

  // The row's key (the rowid, or the INTEGER PRIMARY KEY that stands for
  // it) rides along as a hidden first column.
  std::shared_ptr<Recordset> OpenUpdatable(const std::string& sql, const std::vector<Variant>& params) override {
    auto& session = ready(sql);
    static const std::regex oneTable(R"re(^\s*SELECT\s+([\s\S]+?)\s+FROM\s+"?(\w+)"?(\s+(WHERE|ORDER)\b[\s\S]*)?\s*$)re",
                                     kFlags);
    std::smatch match;
    if (!std::regex_match(sql, match, oneTable) || match[1].str().find('(') != std::string::npos)
      throw Error(errors::kDatabase, session.prefix() + "only plain columns of one table can be updated: " + sql);
    const std::string table = match[2].str();
    const std::string key = rowKeyOf(session, table);
    if (key.empty())
      throw Error(errors::kDatabase, session.prefix() + "table " + table + " has no row key to update by: " + sql);
    const std::string select =
        "SELECT " + session.quoted(key) + ", " + sql.substr(static_cast<std::size_t>(match.position(1)));
    Rows rows = session.query(translate(session, select, params), params);
    rows.columns.erase(rows.columns.begin());
    std::vector<Variant> rowids;
    for (auto& row : rows.values) {
      rowids.push_back(std::move(row.front()));
      row.erase(row.begin());
    }
    return std::make_shared<RowsRecordset>(std::move(rows), rowWriter(table, key, std::move(rowids)));
  }

 private:
  // The open session; one lost between statements is made again, unless a
  // transaction was open on it: its statements fail, and so does its
  // COMMIT, which then makes the session again.
  PostgresSession& ready(const std::string& sql) {
    if (!session_) throw closedError();
    if (!session_->broken()) return *session_;
    const bool lostTransaction = session_->inTransaction();
    const bool ends = endsTransaction(sql);
    if (lostTransaction && !ends)
      throw Error(errors::kDatabase, session_->prefix() + "the connection was lost in a transaction; it was rolled back");
    auto fresh = std::make_shared<PostgresSession>(session_->target(), access_);
    fresh->useSchema();
    session_ = std::move(fresh);
    forgetSchema();
    if (lostTransaction && !isJust(sql, "ROLLBACK"))
      throw Error(errors::kDatabase, session_->prefix() + "the connection was lost in a transaction; it was rolled back");
    return *session_;
  }

  // A failed statement inside a transaction takes back only itself, as on
  // SQLite; PostgreSQL would otherwise refuse the rest of the transaction
  // and turn its COMMIT into a rollback of statements that had succeeded.
  // The savepoint around it goes in the statement's own round trip.
  static PostgresSession::Answer alone(PostgresSession& session, const std::string& sql,
                                       PostgresSession::Statement statement, bool wantRows) {
    if (!session.inTransaction() || endsTransaction(sql)) {
      if (wantRows) return {session.query(statement.sql, statement.params)};
      return {{}, session.command(statement.sql, statement.params)};
    }
    try {
      return session.commands({{"SAVEPOINT ttg_statement", {}}, std::move(statement),
                               {"RELEASE SAVEPOINT ttg_statement", {}}})[1];
    } catch (const Error&) {
      if (!session.broken())
        session.commands({{"ROLLBACK TO SAVEPOINT ttg_statement", {}}, {"RELEASE SAVEPOINT ttg_statement", {}}});
      throw;
    }
  }

  // The statements come from few texts, run again and again: each is
  // rewritten once (per connection, as the primary keys it may name are).
  std::string translate(PostgresSession& session, const std::string& sql, const std::vector<Variant>& params) {
    auto known = translations_.find(sql);
    if (known == translations_.end()) {
      // Texts made with values in them would make it grow without end.
      if (translations_.size() >= kTranslationsKept) translations_.clear();
      known = translations_
                  .emplace(sql, toPostgres(sql, [&](const std::string& table) { return primaryKeyOf(session, table); }))
                  .first;
    }
    const auto& translated = known->second;
    if (translated.placeholders != static_cast<int>(params.size()))
      throw Error(errors::kDatabase, session.prefix() + "the statement takes " +
                                         std::to_string(translated.placeholders) + " values, " +
                                         std::to_string(params.size()) + " given");
    return translated.sql;
  }

  const std::vector<std::string>& primaryKeyOf(PostgresSession& session, const std::string& table) {
    const auto name = toLowerAscii(table);
    if (auto known = primaryKeys_.find(name); known != primaryKeys_.end()) return known->second;
    auto rows = session.query(
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
        "WHERE i.indrelid = to_regclass($1) AND i.indisprimary ORDER BY array_position(i.indkey::int2[], a.attnum)",
        {session.quoted(name)});
    std::vector<std::string> key;
    for (const auto& row : rows.values) key.push_back(row[0].text());
    return primaryKeys_[name] = std::move(key);
  }

  // The column a row of `table` is found again by: its rowid, else a
  // primary key of one column; "" when it has neither.
  std::string rowKeyOf(PostgresSession& session, const std::string& table) {
    auto rowid = session.query(
        "SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = $1 "
        "AND column_name = 'rowid'",
        {toLowerAscii(table)});
    if (!rowid.values.empty()) return "rowid";
    const auto& key = primaryKeyOf(session, table);
    return key.size() == 1 ? key.front() : "";
  }

  // Writes a row back by its key, through the session it was read on: a
  // recordset outliving its connection fails cleanly.
  RowWriter rowWriter(std::string table, std::string key, std::vector<Variant> rowids) const {
    return [weak = std::weak_ptr<PostgresSession>(session_), table = std::move(table), key = std::move(key),
            rowids = std::move(rowids)](
               std::size_t row, const std::vector<std::pair<std::string, Variant>>& changes) {
      auto session = weak.lock();
      if (!session) throw closedError();
      std::string sql = "UPDATE " + session->quoted(toLowerAscii(table)) + " SET ";
      std::vector<Variant> params;
      for (const auto& [column, value] : changes) {
        if (!params.empty()) sql += ", ";
        params.push_back(value);
        sql += session->quoted(column) + " = $" + std::to_string(params.size());
      }
      params.push_back(rowids[row]);
      sql += " WHERE " + session->quoted(key) + " = $" + std::to_string(params.size());
      session->command(sql, params);
    };
  }

  // What was learnt of the schema, and the rewrites that rest on it.
  void forgetSchema() {
    primaryKeys_.clear();
    translations_.clear();
  }

  static constexpr std::size_t kTranslationsKept = 512;

  PostgresAccess access_;
  std::shared_ptr<PostgresSession> session_;
  std::map<std::string, std::vector<std::string>> primaryKeys_;
  std::unordered_map<std::string, Translated> translations_;  // by the statement's SQLite text
};

}  // namespace

PostgresDatabaseProvider::PostgresDatabaseProvider(PostgresAccess access) : access_(std::move(access)) {}

std::shared_ptr<Connection> PostgresDatabaseProvider::createConnection() {
  return std::make_shared<PostgresConnection>(access_);
}

void PostgresDatabaseProvider::createDatabase(const std::string& url,
                                              const std::function<void(Connection&)>& initialise) {
  auto shared = std::make_shared<PostgresSession>(parsePostgresUrl(url), access_);
  auto& session = *shared;
  session.command("BEGIN");
  session.command("CREATE SCHEMA IF NOT EXISTS " + session.quotedSchema());
  auto present = session.query(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 AND table_name <> $2 LIMIT 1",
      {session.target().schema, kSettingsTable});
  if (!present.values.empty()) {
    session.command("ROLLBACK");
    throw Error(errors::kFileAlreadyExists, "Database schema [ " + session.target().text() + " ] holds tables already (" +
                                                present.values[0][0].text() + "); it was left as it is");
  }
  // SET LOCAL: the schema is the session's only for this transaction.
  session.command("SET LOCAL search_path TO " + session.quotedSchema());
  createSupport(session);
  // The initialiser speaks SQLite: a connection on this transaction
  // translates for it.
  PostgresConnection connection(access_, shared);
  initialise(connection);
  countChanges(session);
  session.command("COMMIT");
}

}  // namespace tollgate::platform::postgres
