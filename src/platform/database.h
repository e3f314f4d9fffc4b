// The contacts database as the system uses it: a connection that runs
// statements with bound parameters and returns recordsets to walk.
//
//   auto db = provider.createConnection();
//   db->Open(path);                       // never creates a missing file
//   auto rs = db->Execute("SELECT * FROM TAPPROVED WHERE email = ?", {address});
//   if (!rs->BOF() && !rs->EOF()) { rs->MoveFirst(); while (!rs->EOF()) { rs->Field("email"); rs->MoveNext(); } }
//   rs->Close();
//
// Every value goes in as a bound parameter. A statement that breaks a
// unique column throws Error -2147467259 (errors::kDuplicateRow); any other
// failure throws Error with the database's message. Field names compare
// ignoring case; a NULL field reads as Empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace tollgate::platform {

class Recordset {
 public:
  virtual ~Recordset() = default;
  virtual bool BOF() = 0;
  virtual bool EOF() = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveLast() = 0;
  virtual void MoveNext() = 0;
  // Moves `rows` forward (negative: back) from the current row.
  virtual void Move(int rows) = 0;
  virtual int FieldCount() = 0;
  // The current row's field; Error when there is no current row or no such field.
  virtual Variant Field(const std::string& name) = 0;
  // Updatable recordsets only: change a field of the current row, then
  // Update writes the row.
  virtual void SetField(const std::string& name, const Variant& value) = 0;
  virtual void Update() = 0;
  virtual void Close() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Opens an existing database file; throws when it is missing or not a
  // database, naming the path.
  virtual void Open(const std::string& path) = 0;
  virtual bool IsOpen() = 0;
  virtual void Close() = 0;
  // Runs a statement; rows (possibly none) come back as a read-only recordset.
  virtual std::shared_ptr<Recordset> Execute(const std::string& sql, const std::vector<Variant>& params = {}) = 0;
  // A recordset over one table's rows whose fields can be changed and
  // written back (the query must select from a single table).
  virtual std::shared_ptr<Recordset> OpenUpdatable(const std::string& sql, const std::vector<Variant>& params = {}) = 0;
};

class DatabaseProvider {
 public:
  virtual ~DatabaseProvider() = default;
  // A new connection object, not yet opened.
  virtual std::shared_ptr<Connection> createConnection() = 0;
};

}  // namespace tollgate::platform
