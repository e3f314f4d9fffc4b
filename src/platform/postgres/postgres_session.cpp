#include "platform/postgres/postgres_session.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/database.h"
#include "platform/error.h"
#include "platform/server_access.h"

namespace tollgate::platform::postgres {

namespace {

constexpr const char* kUniqueViolation = "23505";

// A secret's bytes are wiped before the memory is given back.
// libpq's messages may span lines; a log line of the program does not.
std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (auto& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

Variant fieldValue(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return {};
  const char* text = PQgetvalue(result, row, column);
  switch (PQftype(result, column)) {
    case 16:  // bool
      return Variant(std::int64_t{text[0] == 't'});
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
    case 26:  // oid
      return Variant(static_cast<std::int64_t>(std::strtoll(text, nullptr, 10)));
    case 700:  // float4
    case 701:  // float8
      return Variant(std::strtod(text, nullptr));
    case 1700:  // numeric: SUM of integers comes back as one
      if (!std::strpbrk(text, ".eEN")) return Variant(static_cast<std::int64_t>(std::strtoll(text, nullptr, 10)));
      return Variant(std::strtod(text, nullptr));
    default:
      return Variant(std::string(text, static_cast<std::size_t>(PQgetlength(result, row, column))));
  }
}

std::string parameterText(const Variant& value) {
  if (value.isText()) return value.text();
  if (value.isInteger()) return std::to_string(value.integer());
  if (value.isReal()) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value.real());
    return buffer;
  }
  throw Error(errors::kTypeMismatch, "Type mismatch");
}

Rows rowsOf(const PGresult* result) {
  Rows rows;
  const int columns = PQnfields(result);
  const int count = PQntuples(result);
  for (int i = 0; i < columns; ++i) rows.columns.emplace_back(PQfname(result, i));
  rows.values.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) {
    auto& values = rows.values.emplace_back();
    values.reserve(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column) values.push_back(fieldValue(result, row, column));
  }
  return rows;
}

std::int64_t changedBy(PGresult* result) { return std::strtoll(PQcmdTuples(result), nullptr, 10); }

}  // namespace

struct PostgresSession::Result {
  PGresult* result;
  ~Result() { PQclear(result); }
};

PostgresSession::PostgresSession(PostgresTarget target, const PostgresAccess& access)
    : target_(std::move(target)), answerTimeoutMs_(access.answerTimeoutMs) {
  Secret password{readSecret(access.passwordFile, access.passwordCommand, access.timeoutSeconds)};
  const std::string port = std::to_string(target_.port);
  const std::string timeout = std::to_string(access.timeoutSeconds);
  // To another machine the server must prove its name with a certificate
  // we trust; on this machine nobody sits between us and it, unless a CA
  // file says which certificate to expect.
  const bool verify = !access.caFile.empty() || !isLoopbackHost(target_.host);
  std::vector<const char*> keys{"host", "port", "dbname", "user", "connect_timeout", "client_encoding",
                                "application_name", "sslmode"};
  std::vector<const char*> values{target_.host.c_str(), port.c_str(), target_.database.c_str(), target_.user.c_str(),
                                  timeout.c_str(), "UTF8", "tollgate", verify ? "verify-full" : "prefer"};
  if (!access.caFile.empty()) {
    keys.push_back("sslrootcert");
    values.push_back(access.caFile.c_str());
  }
  if (!password.value.empty()) {
    keys.push_back("password");
    values.push_back(password.value.c_str());
  }
  // A server that vanished without closing the connection is noticed by
  // the kernel too, not only by the next statement's time-out.
  const std::string idle = std::to_string(std::max(1, answerTimeoutMs_ / 1000));
  if (answerTimeoutMs_ > 0) {
    for (const char* key : {"keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count"}) keys.push_back(key);
    for (const char* value : {"1", idle.c_str(), "1", "3"}) values.push_back(value);
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn_) throw Error(errors::kOutOfMemory, prefix() + "out of memory");
  // The server's notices ("already exists, skipping") are no news here,
  // and libpq would print them on standard error.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error(errors::kDatabase, prefix() + "cannot connect: " + why);
  }
}

PostgresSession::~PostgresSession() {
  if (conn_) PQfinish(conn_);
}

std::string PostgresSession::prefix() const { return "Database [ " + target_.text() + " ]: "; }

namespace {

// Every value goes as text of no declared type: the server reads it as
// whatever the statement needs there, as SQLite would take it.
struct Parameters {
  explicit Parameters(const std::vector<Variant>& params) {
    texts.reserve(params.size());
    for (const auto& value : params) {
      if (value.isEmpty()) {
        values.push_back(nullptr);
        continue;
      }
      texts.push_back(parameterText(value));
      values.push_back(texts.back().c_str());
    }
  }
  int count() const { return static_cast<int>(values.size()); }

  std::vector<std::string> texts;
  std::vector<const char*> values;
};

}  // namespace

PostgresSession::Result PostgresSession::run(const std::string& sql, const std::vector<Variant>& params) {
  Parameters parameters(params);
  Result result{nullptr};
  if (answerTimeoutMs_ == 0) {
    result.result =
        PQexecParams(conn_, sql.c_str(), parameters.count(), nullptr, parameters.values.data(), nullptr, nullptr, 0);
  } else if (send({sql, params})) {
    result.result = answerWithin(answerTimeoutMs_);
  }
  check(result.result);
  return result;
}

bool PostgresSession::send(const Statement& statement) {
  Parameters parameters(statement.params);
  return PQsendQueryParams(conn_, statement.sql.c_str(), parameters.count(), nullptr, parameters.values.data(),
                           nullptr, nullptr, 0) != 0;
}

void PostgresSession::check(const PGresult* result) {
  const auto status = PQresultStatus(result);
  if (!broken()) inTransaction_ = PQtransactionStatus(conn_) != PQTRANS_IDLE;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  std::string message = result ? trimmed(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) : "";
  if (message.empty() && !conn_) message = "no answer within " + std::to_string(answerTimeoutMs_) + " ms";
  if (message.empty()) message = trimmed(PQerrorMessage(conn_));
  if (message.empty()) message = "the server gave no answer";
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (state && std::strcmp(state, kUniqueViolation) == 0) throw Error(errors::kDuplicateRow, prefix() + message);
  throw Error(errors::kDatabase, prefix() + message);
}

Rows PostgresSession::query(const std::string& sql, const std::vector<Variant>& params) {
  return rowsOf(run(sql, params).result);
}

std::int64_t PostgresSession::command(const std::string& sql, const std::vector<Variant>& params) {
  return changedBy(run(sql, params).result);
}

std::vector<PostgresSession::Answer> PostgresSession::commands(const std::vector<Statement>& statements) {
  if (PQenterPipelineMode(conn_) != 1) check(nullptr);
  bool sent = true;
  for (const auto& statement : statements) sent = sent && send(statement);
  // The sync ends the pipeline and flushes it: the server answers all that
  // was sent, a failure skipping what follows it up to the sync.
  sent = sent && PQpipelineSync(conn_) == 1;
  const std::string unsent = sent ? "" : trimmed(PQerrorMessage(conn_));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMs_);
  std::vector<Answer> answers;
  Result failed{nullptr};  // the first failure's answer; those after it only say they were skipped
  for (bool synced = !sent; !synced && !broken() && awaitResult(deadline);) {
    Result next{PQgetResult(conn_)};
    const auto status = PQresultStatus(next.result);
    synced = status == PGRES_PIPELINE_SYNC;
    if (!next.result || synced) continue;  // a statement's answers end, or the pipeline's
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
      answers.push_back({rowsOf(next.result), changedBy(next.result)});
    else if (!failed.result)
      std::swap(failed.result, next.result);
  }
  // A pipeline that cannot be left (answers still due) leaves the
  // connection out of step with us: it is given up.
  if (conn_ && PQexitPipelineMode(conn_) != 1) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  if (!sent) throw Error(errors::kDatabase, prefix() + (unsent.empty() ? "the statements were not sent" : unsent));
  if (failed.result || broken()) check(failed.result);
  inTransaction_ = PQtransactionStatus(conn_) != PQTRANS_IDLE;
  return answers;
}

bool PostgresSession::broken() const { return PQstatus(conn_) == CONNECTION_BAD; }

int PostgresSession::socket() const { return PQsocket(conn_); }

bool PostgresSession::stillConnected() { return PQconsumeInput(conn_) != 0 && !broken(); }

// The statement's last result, read as PQexec would but waiting no longer
// than `timeoutMs` in all; a server that does not answer in time costs the
// connection (nothing: the caller reports it).
PGresult* PostgresSession::answerWithin(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  PGresult* last = nullptr;
  while (true) {
    if (!awaitResult(deadline)) {
      PQclear(last);
      return nullptr;
    }
    PGresult* next = PQgetResult(conn_);
    if (!next) return last;
    PQclear(last);
    last = next;
  }
}

bool PostgresSession::awaitResult(std::chrono::steady_clock::time_point deadline) {
  if (!conn_) return false;
  if (answerTimeoutMs_ == 0) return true;  // PQgetResult waits as long as it takes
  auto wait = [&](short events) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{PQsocket(conn_), events, 0};
    if (left > 0 && ::poll(&ready, 1, static_cast<int>(left)) > 0) return true;
    PQfinish(conn_);
    conn_ = nullptr;
    return false;
  };
  for (int flushed; (flushed = PQflush(conn_)) != 0;)
    if (flushed < 0 || !wait(POLLOUT)) return false;
  while (PQisBusy(conn_))
    if (!wait(POLLIN) || !PQconsumeInput(conn_)) return false;
  return true;
}

bool PostgresSession::schemaExists() {
  return !query("SELECT 1 FROM pg_namespace WHERE nspname = $1", {target_.schema}).values.empty();
}

void PostgresSession::useSchema() { command("SET search_path TO " + quotedSchema()); }

std::string PostgresSession::quotedSchema() const { return quoted(target_.schema); }

std::string PostgresSession::quoted(const std::string& identifier) const {
  char* escaped = PQescapeIdentifier(conn_, identifier.c_str(), identifier.size());
  if (!escaped) throw Error(errors::kDatabase, prefix() + trimmed(PQerrorMessage(conn_)));
  std::string text = escaped;
  PQfreemem(escaped);
  return text;
}

}  // namespace tollgate::platform::postgres
