// A throw-away PostgreSQL cluster on 127.0.0.1 for the tests: initdb in a
// temporary folder, the server run as an unprivileged user (the cluster's
// owner may not be root) on a free port, one superuser "tollgate" with the
// password in passwordFile() and a database "tollgate". stop() and start()
// shut the server down and bring it back on the same port and data, as an
// administrator's restart does; kill() is a crash.
//
//   PostgresServer server;
//   auto url = server.url("account_1");   // postgresql://tollgate@127.0.0.1:PORT/tollgate?schema=account_1
//   server.query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'");
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tollgate::testing {

class PostgresServer {
 public:
  struct Options {
    // TLS with a self-signed certificate for "localhost" and 127.0.0.1
    // (certificate(), which is also the CA file a client trusts); url()
    // then names the host "localhost" so that a verifying client can match it.
    bool tls = false;
  };
  PostgresServer() : PostgresServer(Options{}) {}
  explicit PostgresServer(Options options);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  void start();
  // A fast shutdown: open sessions are ended, their advisory locks released.
  void stop();
  // Dies at once, every process of it.
  void kill();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string host() const { return options_.tls ? "localhost" : "127.0.0.1"; }
  static std::string user() { return "tollgate"; }
  static std::string database() { return "tollgate"; }
  // The database's URL, with "?schema=SCHEMA" when one is given. It holds
  // no password: that is in passwordFile().
  std::string url(const std::string& schema = "") const;
  // "secret" and a line end, mode 0600.
  std::filesystem::path passwordFile() const { return dir_ / "pg-password"; }
  std::filesystem::path certificate() const { return dir_ / "server.crt"; }

  // Runs `sql` as the superuser through psql, in the "tollgate" database:
  // the rows, one per line, fields separated by '|'. Throws with psql's
  // message when the statement fails.
  std::string query(const std::string& sql) const;

 private:
  void initialise();
  void waitUntilReady();
  std::string psql(const std::string& database, const std::string& sql) const;
  std::filesystem::path data() const { return dir_ / "data"; }

  Options options_;
  std::filesystem::path dir_;
  std::filesystem::path bin_;  // the server's programs
  uid_t uid_ = 0;              // who runs the server
  gid_t gid_ = 0;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tollgate::testing
