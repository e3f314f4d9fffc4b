// The contacts database in one schema of a PostgreSQL database: the
// Connection and Recordset of platform/database.h, running the statements
// written for SQLite unchanged (postgres_dialect.h says how).
//
//   PostgresDatabaseProvider provider({.passwordFile = "/etc/tollgate/db-password"});
//   auto db = provider.createConnection();
//   db->Open("postgresql://tollgate@db.example.org/mail?schema=ann");
//
// Opening never creates the schema: a missing one is a not-found Error, a
// schema without the contact tables fails at its first statement, both
// naming the target. Only createDatabase makes the schema's tables, in one
// transaction, and never over tables already there. A connection lost
// between statements is made again at the next one, unless a transaction
// was open: then its statements fail up to its COMMIT or ROLLBACK, so that
// nothing half-done is committed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/database.h"
#include "platform/postgres/postgres_target.h"

namespace tollgate::platform::postgres {

class PostgresDatabaseProvider final : public DatabaseProvider {
 public:
  explicit PostgresDatabaseProvider(PostgresAccess access);

  const PostgresAccess& access() const { return access_; }

  std::shared_ptr<Connection> createConnection() override;
  // `url` as for Open. Creates the schema when missing, then the support
  // the statements need (a case-blind collation, instr(), the change
  // counter) and whatever `initialise` makes. Error kFileAlreadyExists when
  // the schema holds tables already (a settings table of ours excepted).
  void createDatabase(const std::string& url, const std::function<void(Connection&)>& initialise) override;

 private:
  PostgresAccess access_;
};

}  // namespace tollgate::platform::postgres
