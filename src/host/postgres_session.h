// One libpq session with a PostgreSQL server, for the accounts worker: its
// advisory locks live exactly as long as this session, so every query has a
// deadline, and a session that misses it or drops is reported lost at once
// rather than waited on.
//
//   PostgresSession db({.url = "postgresql://tollgate@db.example.org/mail", .passwordFile = f});
//   auto rows = db.query("SELECT id FROM tollgate.accounts WHERE enabled = $1", {"true"});
//   rows[0][0];   // std::optional<std::string>: nothing for NULL
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tollgate::host {

// Where the database is and how to log in: no password in the URL (refused,
// as in a store URL), a mode-0600 file or a program's first output line
// instead; the server's certificate is checked against `caFile` when given,
// and always for a server that is not this machine.
struct PostgresLogin {
  std::string url;  // postgresql://USER@HOST[:PORT]/DATABASE
  std::string passwordFile;
  std::vector<std::string> passwordCommand;
  std::string caFile;
};

// A usage error (HostError, exit 2) for a URL that is not postgresql:// or
// postgres://, or that holds a password.
void requirePostgresUrl(const std::string& url);

// Why a query or the connection failed; `lost` when the session itself is
// gone (and with it every lock it held).
class PostgresError : public std::runtime_error {
 public:
  PostgresError(const std::string& message, bool lost) : std::runtime_error(message), lost_(lost) {}
  bool lost() const { return lost_; }

 private:
  bool lost_;
};

class PostgresSession {
 public:
  using Row = std::vector<std::optional<std::string>>;

  // Connects within `timeout`, or throws PostgresError.
  PostgresSession(const PostgresLogin& login, std::chrono::milliseconds timeout);
  ~PostgresSession();
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  // Runs `sql` with `params` bound ($1, $2, ...) and returns its rows; a
  // statement that fails throws PostgresError (lost when the session went
  // with it, or when no answer came within the timeout).
  std::vector<Row> query(const std::string& sql, const std::vector<std::string>& params = {});
  // The descriptor to watch: readable when the server wrote (or the
  // connection closed). Then call `stillConnected`.
  int socket() const;
  // Reads what came; false once the connection is gone.
  bool stillConnected();

 private:
  PGconn* connection_ = nullptr;
  std::chrono::milliseconds timeout_;
};

}  // namespace tollgate::host
