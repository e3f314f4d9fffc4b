/*
 * Opens one libpq connection and runs parameterized queries on it, each bounded by one deadline.
 * The constructor checks the URL, reads the password from a file or a command, adds timeout,
 * keepalive and certificate options, and connects. It then makes the connection nonblocking, so
 * query can send, flush and read with poll limited by timeout_. Failures throw PostgresError,
 * whose lost flag tells the caller whether the connection itself is gone. socket and
 * stillConnected let an outside event loop watch the connection between queries.
 */
#include "host/postgres_session.h"

#include <poll.h>

#include <memory>

#include "host/paths.h"
#include "platform/error.h"
#include "platform/store_common/transport.h"

namespace tollgate::host {

namespace {

constexpr int kSecretTimeoutSeconds = 30;

// The URL's own options as libpq reads them; nothing when it cannot.
std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> parsedUrl(const std::string& url, std::string& problem) {
  char* error = nullptr;
  // PQconninfoParse returns null when it cannot parse and may set `error`, which is copied and
  // then freed with PQfreemem.
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (error) {
    problem = error;
    PQfreemem(error);
  }
  return {options, PQconninfoFree};
}

std::string optionOf(const PQconninfoOption* options, const std::string& name) {
  // The option array ends at an entry with a null keyword; an option without a value reads as
  // empty.
  for (auto* option = options; option && option->keyword; ++option)
    if (name == option->keyword && option->val) return option->val;
  return "";
}

// A server on this machine is reached over loopback or a local socket,
// where nobody can stand in the middle; any other is checked by its
// certificate.
bool isThisMachine(const std::string& host) {
  // An empty host or one starting with '/' makes libpq use a Unix-domain socket.
  return host.empty() || host[0] == '/' || host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + timeout;
}

}  // namespace

void requirePostgresUrl(const std::string& url) {
  // rfind with position 0 matches only at the start, so this is a prefix test.
  if (url.rfind("postgresql://", 0) != 0 && url.rfind("postgres://", 0) != 0)
    usageError("the database URL must start with postgresql://, not \"" + url + "\"");
  std::string problem;
  auto options = parsedUrl(url, problem);
  if (!options) usageError("the database URL " + url + " cannot be read: " + problem);
  if (!optionOf(options.get(), "password").empty())
    usageError("the database URL holds a password; give it with --state-password-file or --state-password-command");
}

PostgresSession::PostgresSession(const PostgresLogin& login, std::chrono::milliseconds timeout) : timeout_(timeout) {
  requirePostgresUrl(login.url);
  std::string password;
  platform::withErrorExit(
      [&] { password = platform::store_common::readSecret(login.passwordFile, login.passwordCommand, kSecretTimeoutSeconds); },
      [](const platform::Error& e) { throw PostgresError("the database password: " + e.description(), false); });
  std::string problem;
  // Parsed again only to learn the host for the certificate rule below; the URL already passed
  // requirePostgresUrl.
  auto options = parsedUrl(login.url, problem);
  const std::string host = optionOf(options.get(), "host");
  // connect_timeout takes whole seconds, at least 1: 2500 ms gives "2", 300 ms gives "1".
  const std::string seconds = std::to_string(std::max<long long>(1, timeout.count() / 1000));
  std::vector<std::pair<const char*, std::string>> settings = {
      {"dbname", login.url},
      {"application_name", "tollgate serve"},
      {"connect_timeout", seconds},
      // A server that vanished without closing the connection is noticed by
      // the kernel too, not only by the next query's deadline.
      {"keepalives", "1"},
      {"keepalives_idle", seconds},
      {"keepalives_interval", "1"},
      {"keepalives_count", "3"},
  };
  if (!password.empty()) settings.emplace_back("password", password);
  if (!login.caFile.empty()) {
    settings.emplace_back("sslmode", "verify-full");
    settings.emplace_back("sslrootcert", login.caFile);
  } else if (!isThisMachine(host)) {
    settings.emplace_back("sslmode", "verify-full");
  }
  std::vector<const char*> keywords, values;
  for (const auto& [keyword, value] : settings) {
    keywords.push_back(keyword);
    // The c_str pointers stay valid because `settings` is not changed after this loop.
    values.push_back(value.c_str());
  }
  // PQconnectdbParams reads both arrays up to a null entry.
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  connection_ = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (!connection_ || PQstatus(connection_) != CONNECTION_OK) {
    std::string message = connection_ ? PQerrorMessage(connection_) : "out of memory";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (connection_) PQfinish(connection_);
    connection_ = nullptr;
    throw PostgresError("cannot connect to the database: " + message, true);
  }
  // In nonblocking mode PQflush reports unsent data instead of blocking, which lets query bound
  // its sending by poll.
  PQsetnonblocking(connection_, 1);
  // The server's notices ("schema already exists, skipping") are no news.
  PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
}

PostgresSession::~PostgresSession() {
  if (connection_) PQfinish(connection_);
}

int PostgresSession::socket() const { return PQsocket(connection_); }

bool PostgresSession::stillConnected() {
  return PQconsumeInput(connection_) != 0 && PQstatus(connection_) == CONNECTION_OK;
}

std::vector<PostgresSession::Row> PostgresSession::query(const std::string& sql, const std::vector<std::string>& params) {
  if (PQstatus(connection_) != CONNECTION_OK) throw PostgresError("the database session is gone", true);
  std::vector<const char*> values;
  for (const auto& param : params) values.push_back(param.c_str());
  // Null types, lengths and formats send every parameter as text and let the server infer its
  // type.
  if (!PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                         nullptr, 0))
    throw PostgresError(std::string("the database: ") + PQerrorMessage(connection_), PQstatus(connection_) != CONNECTION_OK);
  // One deadline covers sending and every result, so a whole query takes at most about timeout_,
  // not that much per wait.
  const auto deadline = deadlineAfter(timeout_);
  auto waitFor = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{PQsocket(connection_), events, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      throw PostgresError("the database did not answer within " + std::to_string(timeout_.count()) + " ms", true);
  };
  // PQflush returns 1 while data remains queued, 0 once all is sent and -1 on failure.
  for (int flushed; (flushed = PQflush(connection_)) != 0;) {
    if (flushed < 0) throw PostgresError(std::string("the database: ") + PQerrorMessage(connection_), true);
    waitFor(POLLOUT);
  }
  std::vector<Row> rows;
  std::string failure;
  bool lost = false;
  while (true) {
    // While PQisBusy is true, PQgetResult would block, so input is awaited and consumed until a
    // whole result has arrived.
    while (PQisBusy(connection_)) {
      waitFor(POLLIN);
      if (!PQconsumeInput(connection_)) throw PostgresError(std::string("the database: ") + PQerrorMessage(connection_), true);
    }
    PGresult* result = PQgetResult(connection_);
    // A null result ends the statement's results; reading until it comes leaves the connection
    // ready for the next query.
    if (!result) break;
    const auto status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK) {
      for (int r = 0; r < PQntuples(result); ++r) {
        Row row;
        for (int c = 0; c < PQnfields(result); ++c)
          row.push_back(PQgetisnull(result, r, c) ? std::nullopt : std::optional<std::string>(PQgetvalue(result, r, c)));
        rows.push_back(std::move(row));
      }
    } else if (status != PGRES_COMMAND_OK && failure.empty()) {
      failure = PQresultErrorMessage(result);
      lost = PQstatus(connection_) != CONNECTION_OK;
    }
    PQclear(result);
  }
  if (!failure.empty()) {
    while (!failure.empty() && failure.back() == '\n') failure.pop_back();
    throw PostgresError("the database: " + failure, lost || PQstatus(connection_) != CONNECTION_OK);
  }
  if (PQstatus(connection_) != CONNECTION_OK) throw PostgresError("the database session is gone", true);
  return rows;
}

}  // namespace tollgate::host
