// One libpq connection to the server of a PostgresTarget, running
// statements in PostgreSQL's own dialect ($1 placeholders) with every value
// bound. The contacts database and the settings hive both stand on it.
//
//   PostgresSession session(target, access);      // connects; Error naming the target
//   session.useSchema();                          // search_path = the account's schema
//   Rows rows = session.query("SELECT ...", {value});
//
// Failures are Errors whose text names the target (never the password): a
// unique violation is kDuplicateRow, anything else kDatabase with the
// server's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/postgres/postgres_target.h"
#include "platform/rows_recordset.h"
#include "platform/variant.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace tollgate::platform::postgres {

class PostgresSession {
 public:
  PostgresSession(PostgresTarget target, const PostgresAccess& access);
  ~PostgresSession();
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  const PostgresTarget& target() const { return target_; }
  // "Database [ postgresql://... ]: ", the start of every message.
  std::string prefix() const;

  // Runs one statement; its rows (none for a command) come back whole.
  Rows query(const std::string& sql, const std::vector<Variant>& params = {});
  // Runs one statement; how many rows it inserted, changed or deleted.
  std::int64_t command(const std::string& sql, const std::vector<Variant>& params = {});
  struct Statement {
    std::string sql;
    std::vector<Variant> params;
  };
  struct Answer {
    Rows rows;                 // none for a command
    std::int64_t changed = 0;  // rows inserted, changed or deleted
  };
  // Runs the statements in one round trip (libpq's pipeline mode), each
  // answer in its place: one that fails skips the rest, and its Error
  // comes back as command()'s.
  std::vector<Answer> commands(const std::vector<Statement>& statements);

  // The connection was lost (the server went away): every statement fails.
  bool broken() const;
  // The descriptor to watch between statements: readable when the server
  // wrote or closed the connection; then stillConnected() says which.
  int socket() const;
  bool stillConnected();
  // A transaction is open (or was, when the connection was lost).
  bool inTransaction() const { return inTransaction_; }

  bool schemaExists();
  // Every later statement finds its tables in the account's schema only.
  void useSchema();
  // The schema's name quoted for a statement.
  std::string quotedSchema() const;
  std::string quoted(const std::string& identifier) const;

 private:
  struct Result;
  Result run(const std::string& sql, const std::vector<Variant>& params);
  bool send(const Statement& statement);
  // Checks a statement's answer: an Error unless it ran.
  void check(const PGresult* result);
  PGresult* answerWithin(int timeoutMs);
  // Waits until the next result can be read without blocking; false when
  // the deadline passed first, which costs the connection.
  bool awaitResult(std::chrono::steady_clock::time_point deadline);

  PostgresTarget target_;
  PGconn* conn_ = nullptr;
  bool inTransaction_ = false;
  int answerTimeoutMs_ = 0;
};

}  // namespace tollgate::platform::postgres
