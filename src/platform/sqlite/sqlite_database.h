// The contacts database over SQLite: the Connection and Recordset of
// platform/database.h on a single database file.
//
//   SqliteDatabaseProvider provider;               // 5 s busy timeout
//   auto db = provider.createConnection();
//   db->Open("/home/ann/.local/share/tollgate/contacts.db");
//
// Opening never creates a file: a missing path is a not-found Error, a file
// that is not an SQLite database a database Error, both naming the path. Only
// createDatabase makes a new file, and never over an existing one.
// Connections use write-ahead logging (where the file can be written) and
// wait up to the busy timeout for another process's lock before failing
// with "database is locked". Extended result codes are on; a unique or
// primary-key violation is Error kDuplicateRow.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/database.h"

namespace tollgate::platform::sqlite {

class SqliteDatabaseProvider final : public DatabaseProvider {
 public:
  explicit SqliteDatabaseProvider(std::chrono::milliseconds busyTimeout = std::chrono::seconds(5));

  std::shared_ptr<Connection> createConnection() override;
  void createDatabase(const std::string& path, const std::function<void(Connection&)>& initialise) override;

 private:
  std::chrono::milliseconds busyTimeout_;
};

}  // namespace tollgate::platform::sqlite
