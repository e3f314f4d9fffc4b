// Where an account's state lives on PostgreSQL, and how to reach it:
//
//   auto target = parsePostgresUrl("postgresql://tollgate@db.example.org:5432/mail?schema=ann");
//   PostgresAccess access{.passwordFile = "/etc/tollgate/db-password", .caFile = "/etc/tollgate/db-ca.pem"};
//
// The URL never holds a password (one in it is refused, as in a mail store
// URL): it comes from a file only its owner can read, or from the first
// line a command prints. TLS is required and the server's certificate is
// checked against its name (against `caFile` when given, else the user's
// root.crt of libpq), except to a server on this machine when no CA file
// is given.
#pragma once

#include <string>
#include <vector>

namespace tollgate::platform::postgres {

inline constexpr const char* kUrlScheme = "postgresql://";
// The table of an account's schema that holds its settings hive.
inline constexpr const char* kSettingsTable = "ttgsettings";

struct PostgresTarget {
  std::string user;
  std::string host;  // without the brackets of an IPv6 address
  int port = 5432;
  std::string database;
  std::string schema;

  // "postgresql://USER@HOST:PORT/DATABASE?schema=SCHEMA": what messages name.
  std::string text() const;
};

struct PostgresAccess {
  std::string passwordFile{};
  std::vector<std::string> passwordCommand{};  // program and arguments, no shell
  std::string caFile{};                        // PEM; empty: libpq's default root certificates
  int timeoutSeconds = 10;                     // to connect, and for the password command
  // Longest wait for a statement's answer; past it the connection is given
  // up (broken). 0: as long as it takes. A session whose locks must not
  // outlive a silent server sets it.
  int answerTimeoutMs = 0;
};

// True when `text` is meant as a PostgreSQL target (its scheme says so).
bool isPostgresUrl(const std::string& text);

// Throws Error (invalid argument) naming what is wrong: another scheme, a
// password, a missing user, host, database or schema, a port out of range,
// a schema that is not a plain name (letters, digits and underscores, not
// starting with a digit, at most 63 bytes).
PostgresTarget parsePostgresUrl(const std::string& url);

}  // namespace tollgate::platform::postgres
