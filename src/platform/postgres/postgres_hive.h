// The settings hive of one account in its PostgreSQL schema, table
// ttgsettings: a row per key (no value name) and a row per value.
//
//   PostgresHive hive("postgresql://tollgate@db.example.org/mail?schema=ann", access);
//   hive.RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tollgate\\Settings", reg::kSetValue, key);
//
// Every call reads the rows afresh, so the hosts of several machines share
// one hive. A call that changes the hive does so in one transaction under
// an advisory lock of the schema: it re-reads the rows, applies the change
// and writes the rows anew, so two writers never lose each other's values.
// The first write makes the schema and the table when they are missing; a
// missing schema or table reads as an empty hive (opening a key answers 2).
// A server that cannot be reached answers reg::kIoFailed, rows that are not
// a hive reg::kCorruptHive, with `lastErrorMessage` naming the target.
#pragma once

#include <memory>
#include <string>

#include "platform/hive.h"
#include "platform/postgres/postgres_target.h"

namespace tollgate::platform::postgres {

class PostgresSession;

class PostgresHive final : public HiveRegistry {
 public:
  PostgresHive(const std::string& url, PostgresAccess access);
  ~PostgresHive() override;

 protected:
  RegStatus readHive(const ReadStep& step) override;
  RegStatus writeHive(const WriteStep& step) override;

 private:
  // The session, connected (again) when needed; throws Error.
  PostgresSession& session();
  // Reads the rows into `hive`; false (with the last error set) when they
  // are not a hive.
  bool load(PostgresSession& session, Hive& hive);
  void store(PostgresSession& session, const Hive& hive);

  PostgresTarget target_;
  PostgresAccess access_;
  std::unique_ptr<PostgresSession> session_;
};

}  // namespace tollgate::platform::postgres
