// A recordset over rows already read into memory, for the database
// adapters: every engine reads a statement's rows whole and walks them the
// same way (platform/database.h). An updatable one hands the changed
// fields of a row to the adapter, which writes them back its own way.
//
//   auto rs = std::make_shared<RowsRecordset>(columns, rows, nullptr);   // read-only
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/database.h"

namespace tollgate::platform {

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Variant>> values;
};

// Writes `changes` (column name, new value) to the row at `row` of the
// recordset's rows; throws Error when the database refuses.
using RowWriter = std::function<void(std::size_t row, const std::vector<std::pair<std::string, Variant>>& changes)>;

Error closedError();

class RowsRecordset final : public Recordset {
 public:
  // An empty `writer` makes the recordset read-only.
  RowsRecordset(Rows rows, RowWriter writer);

  bool Bof() override;
  bool Eof() override;
  void MoveFirst() override;
  void MoveLast() override;
  void MoveNext() override;
  void Move(int rows) override;
  int FieldCount() override;
  Variant Field(const std::string& name) override;
  void SetField(const std::string& name, const Variant& value) override;
  void Update() override;
  void Close() override;

 private:
  int rowCount() const { return static_cast<int>(rows_.size()); }
  void requireOpen() const;
  void requireRows() const;
  void requireCurrent();
  void requireUpdatable() const;
  std::size_t columnOf(const std::string& name) const;
  void moveTo(int position);

  std::vector<std::string> columns_;
  std::vector<std::vector<Variant>> rows_;
  RowWriter writer_;
  std::map<std::size_t, Variant> pending_;  // column -> value not yet written
  int position_ = 0;
  bool closed_ = false;
};

}  // namespace tollgate::platform
