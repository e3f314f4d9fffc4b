// The contacts database as the system uses it: a connection that runs
// statements with bound parameters and returns recordsets to walk.
//
//   auto db = provider.createConnection();
//   db->Open(path);                       // never creates a missing file
//   auto rs = db->Execute("SELECT * FROM TAPPROVED WHERE email = ?", {address});
//   if (!rs->Bof() && !rs->Eof()) { rs->MoveFirst(); while (!rs->Eof()) { rs->Field("email"); rs->MoveNext(); } }
//   rs->Close();
//
// Every value goes in as a bound parameter. A statement that breaks a
// unique column throws a duplicate Error (errors::kDuplicateRow); any other
// failure of the database throws a database Error (errors::kDatabase) with
// the database's message and the file's path. Field names compare ignoring case; a NULL field reads as Empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/variant.h"

namespace tollgate::platform {

namespace errors {
// Opening a missing file (or an empty path) throws kFileNotFound (not found).
// Creating over an existing file throws this (duplicate); the file is left
// untouched.
inline constexpr std::int32_t kFileAlreadyExists = 58;
// A recordset has no current row (before the first or after the last):
// not found, like the next one.
inline constexpr std::int32_t kNoCurrentRecord = 3021;
// A field name the recordset does not have.
inline constexpr std::int32_t kNoSuchField = 3265;
// SetField or Update on a read-only recordset (invalid, like the next one).
inline constexpr std::int32_t kReadOnlyRecordset = 3251;
// The recordset or connection is closed.
inline constexpr std::int32_t kObjectClosed = 3704;
// Any other failure of the database: not a database file, locked by another
// writer past the busy timeout, read-only, malformed statement.
inline constexpr std::int32_t kDatabase = -2147217900;
}  // namespace errors

// The rows of one statement, read into memory when it ran. A new recordset
// stands on its first row; with no rows both Bof and Eof are true. Moving
// before the first row sets Bof, past the last sets Eof. (The provider's
// names BOF and EOF cannot be used: EOF is a macro of <cstdio>.) MoveFirst,
// MoveLast, Move on an empty recordset, MoveNext at Eof and Field without a
// current row throw Error kNoCurrentRecord; every call after Close (but
// Close itself) throws kObjectClosed.
class Recordset {
 public:
  virtual ~Recordset() = default;
  virtual bool Bof() = 0;
  virtual bool Eof() = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveLast() = 0;
  virtual void MoveNext() = 0;
  // Moves `rows` forward (negative: back) from the current row.
  virtual void Move(int rows) = 0;
  virtual int FieldCount() = 0;
  // The current row's field; Error when there is no current row or no such field.
  virtual Variant Field(const std::string& name) = 0;
  // Updatable recordsets only (kReadOnlyRecordset otherwise): change a field
  // of the current row, then Update writes the changed fields of that row.
  // Changes not yet written are dropped when the recordset moves.
  virtual void SetField(const std::string& name, const Variant& value) = 0;
  virtual void Update() = 0;
  virtual void Close() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Opens an existing database file and never creates one. Throws, naming
  // the path, kFileNotFound when the file is missing and kDatabase when it
  // is not a database. A read-only file opens; writes to it then fail.
  virtual void Open(const std::string& path) = 0;
  virtual bool IsOpen() = 0;
  virtual void Close() = 0;
  // Runs a statement; rows (possibly none) come back as a read-only recordset.
  virtual std::shared_ptr<Recordset> Execute(const std::string& sql, const std::vector<Variant>& params = {}) = 0;
  // Runs a statement that returns no rows; returns how many rows it
  // inserted, changed or deleted.
  virtual std::int64_t ExecuteNonQuery(const std::string& sql, const std::vector<Variant>& params = {}) {
    (void)sql;
    (void)params;
    throw Error(errors::kDatabase, "ExecuteNonQuery is not supported by this database");
  }
  // A recordset over one table's rows whose fields can be changed and
  // written back (the query must select from a single table).
  virtual std::shared_ptr<Recordset> OpenUpdatable(const std::string& sql, const std::vector<Variant>& params = {}) = 0;
};

class DatabaseProvider {
 public:
  virtual ~DatabaseProvider() = default;
  // A new connection object, not yet opened.
  virtual std::shared_ptr<Connection> createConnection() = 0;
  // The installer's entry point, the only one that creates a file: builds a
  // new database with `initialise` (one transaction, over an open
  // connection) and puts it at `path` only when `initialise` returned. An
  // existing file is never replaced (Error kFileAlreadyExists); on any
  // failure no file is left at `path`.
  virtual void createDatabase(const std::string& path, const std::function<void(Connection&)>& initialise) {
    (void)initialise;
    throw Error(errors::kDatabase, "Creating database " + path + " is not supported by this database");
  }
};

}  // namespace tollgate::platform
