#include "platform/sqlite/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/crash_points.h"
#include "platform/error.h"
#include "platform/rows_recordset.h"
#include "platform/text.h"

namespace tollgate::platform::sqlite {

namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One open database file, shared by its connection and the updatable
// recordsets it handed out, so that a recordset outliving a closed
// connection fails cleanly instead of writing through a dead handle.
struct Session {
  DatabaseHandle db;
  std::string path;
};

std::string prefixFor(const std::string& path) { return "Database [ " + path + " ]: "; }

Error databaseError(sqlite3* db, const std::string& path) {
  const int code = sqlite3_extended_errcode(db);
  std::string description = prefixFor(path) + sqlite3_errmsg(db);
  if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
    return Error(errors::kDuplicateRow, std::move(description));
  return Error(errors::kDatabase, std::move(description));
}

Error systemError(const std::string& path, const std::string& what) {
  return Error(errors::kDatabase, prefixFor(path) + what + ": " + std::strerror(errno));
}

// SQLite reads a name starting with "file:" as a URI and ":memory:" as a
// database in memory; a relative path is pinned to a plain file name.
std::string sqliteFileName(const std::string& path) { return path.front() == '/' ? path : "./" + path; }

bool fileExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

StatementHandle prepare(Session& session, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(session.db.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
  StatementHandle statement(raw);
  if (rc != SQLITE_OK) throw databaseError(session.db.get(), session.path);
  if (!statement) throw Error(errors::kDatabase, prefixFor(session.path) + "empty statement");
  // A second statement hidden behind the first is refused rather than
  // silently ignored: each call runs exactly the statement it names.
  const std::string_view rest(tail, sql.c_str() + sql.size() - tail);
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos)
    throw Error(errors::kDatabase, prefixFor(session.path) + "one statement at a time: " + sql);
  if (!sqlite3_stmt_readonly(statement.get())) crashPoint("database change");
  return statement;
}

void bindParams(Session& session, sqlite3_stmt* statement, const std::vector<Variant>& params) {
  const int expected = sqlite3_bind_parameter_count(statement);
  if (expected != static_cast<int>(params.size()))
    throw Error(errors::kDatabase, prefixFor(session.path) + "the statement takes " + std::to_string(expected) +
                                       " values, " + std::to_string(params.size()) + " given");
  for (int i = 0; i < expected; ++i) {
    const Variant& value = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    if (value.isEmpty()) {
      rc = sqlite3_bind_null(statement, i + 1);
    } else if (value.isText()) {
      rc = sqlite3_bind_text64(statement, i + 1, value.text().data(), value.text().size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else if (value.isInteger()) {
      rc = sqlite3_bind_int64(statement, i + 1, value.integer());
    } else if (value.isReal()) {
      rc = sqlite3_bind_double(statement, i + 1, value.real());
    } else {
      throw Error(errors::kTypeMismatch, "Type mismatch");
    }
    if (rc != SQLITE_OK) throw databaseError(session.db.get(), session.path);
  }
}

Variant columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return Variant(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(statement, column));
    default: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      return Variant(std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
  }
}

// Steps the statement to its end, keeping every row.
Rows readAll(Session& session, sqlite3_stmt* statement) {
  Rows rows;
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) rows.columns.emplace_back(sqlite3_column_name(statement, i));
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) throw databaseError(session.db.get(), session.path);
    auto& row = rows.values.emplace_back();
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) row.push_back(columnValue(statement, i));
  }
}

void runToEnd(Session& session, sqlite3_stmt* statement) {
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) throw databaseError(session.db.get(), session.path);
  }
}

std::string quoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A URI naming the file as immutable: SQLite then takes no locks and needs
// no shared-memory file beside it.
std::string immutableUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

std::shared_ptr<Session> connect(const std::string& path, const std::string& name, int flags,
                                 std::chrono::milliseconds busyTimeout) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  auto session = std::make_shared<Session>(Session{DatabaseHandle(raw), path});
  if (!session->db) throw Error(errors::kOutOfMemory, prefixFor(path) + "out of memory");
  if (rc != SQLITE_OK) throw databaseError(session->db.get(), path);
  sqlite3_extended_result_codes(session->db.get(), 1);
  sqlite3_busy_timeout(session->db.get(), static_cast<int>(busyTimeout.count()));
  return session;
}

// SQLite reads a file lazily; reading the schema tells a database from any
// other file. Returns the primary result code.
int readSchema(Session& session) {
  if (sqlite3_exec(session.db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK) return SQLITE_OK;
  return sqlite3_extended_errcode(session.db.get()) & 0xff;
}

std::shared_ptr<Session> openSession(const std::string& path, std::chrono::milliseconds busyTimeout) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    if (path.empty() || errno == ENOENT || errno == ENOTDIR)
      throw Error(errors::kFileNotFound, "Database file [ " + path + " ] not found");
    throw systemError(path, "cannot reach the file");
  }
  if (S_ISDIR(info.st_mode)) throw Error(errors::kDatabase, prefixFor(path) + "is a directory, not a database file");

  // No SQLITE_OPEN_CREATE: a file that vanished since the check above is
  // reported, never made anew. A file the process may not write opens
  // read-only, and writes to it fail with SQLite's read-only error.
  auto session = connect(path, sqliteFileName(path), SQLITE_OPEN_READWRITE, busyTimeout);
  switch (readSchema(*session)) {
    case SQLITE_OK:
      break;
    case SQLITE_BUSY:
      // Another writer's lock is no reason to refuse the file: later
      // statements wait for it or report it.
      return session;
    case SQLITE_READONLY:
      // A read-only file in write-ahead mode whose folder we cannot write
      // either cannot get its shared-memory file; it is read as immutable.
      session = connect(path, immutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, busyTimeout);
      if (readSchema(*session) != SQLITE_OK) throw databaseError(session->db.get(), path);
      return session;
    default:
      throw databaseError(session->db.get(), path);
  }
  // Write-ahead logging lets the program's processes read while one
  // writes. A read-only file keeps its journal mode.
  if (sqlite3_db_readonly(session->db.get(), "main") == 0)
    sqlite3_exec(session->db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  return session;
}

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(std::chrono::milliseconds busyTimeout) : busyTimeout_(busyTimeout) {}

  void Open(const std::string& path) override {
    if (IsOpen()) throw Error(errors::kDatabase, prefixFor(path) + "the connection is already open");
    session_ = openSession(path, busyTimeout_);
  }
  bool IsOpen() override { return session_ && session_->db; }
  void Close() override {
    if (session_) session_->db.reset();
    session_.reset();
  }

  std::shared_ptr<Recordset> Execute(const std::string& sql, const std::vector<Variant>& params) override {
    auto& session = openSessionOrThrow();
    auto statement = prepare(session, sql);
    bindParams(session, statement.get(), params);
    return std::make_shared<RowsRecordset>(readAll(session, statement.get()), nullptr);
  }

  std::int64_t ExecuteNonQuery(const std::string& sql, const std::vector<Variant>& params) override {
    auto& session = openSessionOrThrow();
    auto statement = prepare(session, sql);
    bindParams(session, statement.get(), params);
    runToEnd(session, statement.get());
    return sqlite3_changes64(session.db.get());
  }

  // The rowid rides along as a hidden first column; every other column
  // must come straight from one table so that Update knows where to write.
  std::shared_ptr<Recordset> OpenUpdatable(const std::string& sql, const std::vector<Variant>& params) override {
    auto& session = openSessionOrThrow();
    const auto start = sql.find_first_not_of(" \t\r\n");
    const bool isSelect = start != std::string::npos && sql.size() > start + 6 &&
                          equalsIgnoreCase(std::string_view(sql).substr(start, 6), "SELECT") &&
                          std::isspace(static_cast<unsigned char>(sql[start + 6]));
    if (!isSelect) throw notUpdatable(sql);
    auto statement = prepare(session, "SELECT _rowid_, " + sql.substr(start + 7));
    bindParams(session, statement.get(), params);

    std::string table;
    const int count = sqlite3_column_count(statement.get());
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_table_name(statement.get(), i);
      if (!name || (i > 0 && table != name)) throw notUpdatable(sql);
      table = name;
    }

    Rows rows = readAll(session, statement.get());
    rows.columns.erase(rows.columns.begin());
    std::vector<std::int64_t> rowids;
    for (auto& row : rows.values) {
      rowids.push_back(row.front().integer());
      row.erase(row.begin());
    }
    return std::make_shared<RowsRecordset>(std::move(rows), rowWriter(table, std::move(rowids)));
  }

 private:
  Session& openSessionOrThrow() {
    if (!IsOpen()) throw closedError();
    return *session_;
  }
  // Writes a row back by its rowid, through the session as long as it is
  // open: a recordset outliving a closed connection fails cleanly instead of
  // writing through a dead handle.
  RowWriter rowWriter(std::string table, std::vector<std::int64_t> rowids) const {
    return [weak = std::weak_ptr<Session>(session_), table = std::move(table), rowids = std::move(rowids)](
               std::size_t row, const std::vector<std::pair<std::string, Variant>>& changes) {
      auto session = weak.lock();
      if (!session || !session->db) throw closedError();
      std::string sql = "UPDATE " + quoteIdentifier(table) + " SET ";
      std::vector<Variant> params;
      for (const auto& [column, value] : changes) {
        if (!params.empty()) sql += ", ";
        sql += quoteIdentifier(column) + " = ?";
        params.push_back(value);
      }
      sql += " WHERE _rowid_ = ?";
      params.emplace_back(rowids[row]);
      auto statement = prepare(*session, sql);
      bindParams(*session, statement.get(), params);
      runToEnd(*session, statement.get());
    };
  }
  Error notUpdatable(const std::string& sql) const {
    return Error(errors::kDatabase,
                 prefixFor(session_->path) + "only plain columns of one table can be updated: " + sql);
  }

  std::chrono::milliseconds busyTimeout_;
  std::shared_ptr<Session> session_;
};

// The file a new database is built in, beside its final place; removed
// unless it was moved there.
class DraftFile {
 public:
  explicit DraftFile(const std::string& finalPath) : path_(finalPath + ".new-XXXXXX") {
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) throw systemError(finalPath, "cannot create the file");
    ::close(fd);
  }
  ~DraftFile() {
    if (path_.empty()) return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path_ + suffix).c_str());
  }
  DraftFile(const DraftFile&) = delete;
  DraftFile& operator=(const DraftFile&) = delete;

  const std::string& path() const { return path_; }
  // Moves the draft to `finalPath` unless a file of that name exists.
  void moveTo(const std::string& finalPath) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) throw alreadyExists(finalPath);
      // Without RENAME_NOREPLACE in the file system, a hard link gives the
      // same guarantee.
      if (errno != EINVAL && errno != ENOSYS) throw systemError(finalPath, "cannot move the new file in place");
      if (::link(path_.c_str(), finalPath.c_str()) != 0) {
        if (errno == EEXIST) throw alreadyExists(finalPath);
        throw systemError(finalPath, "cannot move the new file in place");
      }
      ::unlink(path_.c_str());
    }
    path_.clear();
    syncDirectoryOf(finalPath);
  }

  static Error alreadyExists(const std::string& path) {
    return Error(errors::kFileAlreadyExists, "Database file [ " + path + " ] already exists; it was left as it is");
  }

 private:
  static void syncDirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  std::string path_;
};

}  // namespace

SqliteDatabaseProvider::SqliteDatabaseProvider(std::chrono::milliseconds busyTimeout) : busyTimeout_(busyTimeout) {}

std::shared_ptr<Connection> SqliteDatabaseProvider::createConnection() {
  return std::make_shared<SqliteConnection>(busyTimeout_);
}

void SqliteDatabaseProvider::createDatabase(const std::string& path,
                                            const std::function<void(Connection&)>& initialise) {
  if (path.empty()) throw Error(errors::kFileNotFound, "Database file [ ] not found: the path is empty");
  if (fileExists(path)) throw DraftFile::alreadyExists(path);

  DraftFile draft(path);
  {
    SqliteConnection connection(busyTimeout_);
    connection.Open(draft.path());
    connection.ExecuteNonQuery("BEGIN IMMEDIATE", {});
    initialise(connection);
    connection.ExecuteNonQuery("COMMIT", {});
    connection.Close();
  }
  draft.moveTo(path);
}

}  // namespace tollgate::platform::sqlite
