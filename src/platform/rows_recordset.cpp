/*
 * Walks rows held in memory with a position that runs from -1, before the first row, to
 * rowCount(), after the last, starting at 0. SetField stages values in pending_ by column index,
 * and Field returns them in place of the row's. Update hands them to the writer by name and copies
 * them into the row, and any move discards them. After Close every call but Close throws
 * closedError.
 */
#include "platform/rows_recordset.h"

#include <algorithm>
#include <cstdint>

#include "platform/text.h"

namespace tollgate::platform {

namespace {

Error noCurrentRecord() {
  return Error(errors::kNoCurrentRecord,
               "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a "
               "current record.");
}

}  // namespace

Error closedError() { return Error(errors::kObjectClosed, "Operation is not allowed when the object is closed."); }

RowsRecordset::RowsRecordset(Rows rows, RowWriter writer)
    : columns_(std::move(rows.columns)), rows_(std::move(rows.values)), writer_(std::move(writer)) {}

// With no rows Bof and Eof are both true.
bool RowsRecordset::Bof() {
  requireOpen();
  return rows_.empty() || position_ < 0;
}

bool RowsRecordset::Eof() {
  requireOpen();
  return rows_.empty() || position_ >= rowCount();
}

void RowsRecordset::MoveFirst() {
  requireRows();
  moveTo(0);
}

void RowsRecordset::MoveLast() {
  requireRows();
  moveTo(rowCount() - 1);
}

void RowsRecordset::MoveNext() {
  if (Eof()) throw noCurrentRecord();
  moveTo(position_ + 1);
}

// Summed in 64 bits so a large `rows` cannot overflow int, then clamped: with 3 rows at position
// 1, Move(5) lands on 3 (Eof) and Move(-5) on -1 (Bof).
void RowsRecordset::Move(int rows) {
  requireRows();
  if (rows == 0) return;
  if ((rows > 0 && Eof()) || (rows < 0 && Bof())) throw noCurrentRecord();
  const std::int64_t target = static_cast<std::int64_t>(position_) + rows;
  moveTo(static_cast<int>(std::clamp<std::int64_t>(target, -1, rowCount())));
}

int RowsRecordset::FieldCount() {
  requireOpen();
  return static_cast<int>(columns_.size());
}

Variant RowsRecordset::Field(const std::string& name) {
  // The name is checked before the position, so an unknown field is reported even without a
  // current record.
  const std::size_t column = columnOf(name);
  requireCurrent();
  if (auto changed = pending_.find(column); changed != pending_.end()) return changed->second;
  return rows_[static_cast<std::size_t>(position_)][column];
}

void RowsRecordset::SetField(const std::string& name, const Variant& value) {
  requireUpdatable();
  const std::size_t column = columnOf(name);
  requireCurrent();
  if (value.isObject()) throw Error(errors::kTypeMismatch, "Type mismatch");
  pending_[column] = value;
}

void RowsRecordset::Update() {
  requireUpdatable();
  requireCurrent();
  if (pending_.empty()) return;
  std::vector<std::pair<std::string, Variant>> changes;
  for (const auto& [column, value] : pending_) changes.emplace_back(columns_[column], value);
  // The writer runs first; if it throws, the row and pending_ stay as they were and the staged
  // values can be retried.
  writer_(static_cast<std::size_t>(position_), changes);
  auto& row = rows_[static_cast<std::size_t>(position_)];
  for (auto& [column, value] : pending_) row[column] = std::move(value);
  pending_.clear();
}

void RowsRecordset::Close() {
  closed_ = true;
  rows_.clear();
  pending_.clear();
  writer_ = nullptr;
}

void RowsRecordset::requireOpen() const {
  if (closed_) throw closedError();
}

void RowsRecordset::requireRows() const {
  requireOpen();
  if (rows_.empty()) throw noCurrentRecord();
}

void RowsRecordset::requireCurrent() {
  if (Bof() || Eof()) throw noCurrentRecord();
}

void RowsRecordset::requireUpdatable() const {
  requireOpen();
  if (!writer_) throw Error(errors::kReadOnlyRecordset, "The recordset is read-only.");
}

std::size_t RowsRecordset::columnOf(const std::string& name) const {
  requireOpen();
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (equalsIgnoreCase(columns_[i], name)) return i;
  throw Error(errors::kNoSuchField, "Item cannot be found in the collection corresponding to the requested name: " + name);
}

// Any move, even MoveFirst onto the current row, drops staged values that Update has not written.
void RowsRecordset::moveTo(int position) {
  position_ = position;
  pending_.clear();
}

}  // namespace tollgate::platform
