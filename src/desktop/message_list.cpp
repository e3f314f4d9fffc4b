/*
 * Presents one folder's items as a sortable, filterable Qt table whose rows are read only when
 * first needed. A shown row leads to a 0-based collection position through shown_ when a filter is
 * active, else through order_ when sorted, else as itself; the collection's At counts from 1.
 * rowAt reads each row once into rows_, and every store call sits in skipOnError, so a failing
 * message leaves only the fields that failed empty. Search text is built by indexSlice, driven by
 * a zero-interval timer, into textById_, which reload keeps and setFolder empties.
 */
#include "desktop/message_list.h"

#include <QApplication>
#include <QFont>
#include <algorithm>
#include <chrono>
#include <string_view>

#include "message/stamp_words.h"
#include "platform/error.h"

namespace tollgate::desktop {

namespace {

QDateTime toQt(platform::TimePoint time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// A date never set stays invalid, so its cell is empty.
QString shown(const QDateTime& time) { return time.isValid() ? time.toString("yyyy-MM-dd HH:mm") : QString(); }

QString propertyOf(platform::MailItem& mail, const char* name) {
  auto property = mail.FindUserProperty(name);
  return property ? QString::fromStdString(property->Value()) : QString();
}

// Three items with EntryIDs A, B, C give 3, A and C on separate lines; an empty folder gives only
// 0.
std::string fingerprintOf(platform::ItemCollection& items) {
  const int count = items.Count();
  std::string print = std::to_string(count);
  if (count > 0) print += "\n" + items.At(1)->EntryID() + "\n" + items.At(count)->EntryID();
  return print;
}

// Sender, subject and text as the filter searches them.
std::string searchable(const QString& from, const QString& subject, std::string_view text) {
  // The filter's words never hold a newline, so no word can match across the join of two fields;
  // case folding here and on the words makes matching ignore case.
  const QString all = from + '\n' + subject + '\n' + QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return all.toCaseFolded().toStdString();
}

// The index grows in slices between the window's events, and a keystroke
// adds one slice before it filters: a slice lasts this long, so a person
// does not notice the wait...
constexpr std::chrono::milliseconds kIndexSlice{8};
// ...but reads at least this many messages, so a small folder is complete
// at the first keystroke however busy the machine.
constexpr int kSliceMessages = 50;

}  // namespace

MessageList::MessageList() {
  indexing_.setInterval(0);
  // Fires whenever the event loop is idle; the tick that completes the index applies the filter
  // again, since until then unindexed messages were matched by sender and subject only.
  QObject::connect(&indexing_, &QTimer::timeout, this, [this] {
    indexSlice();
    if (textIndexed() && !filter_.isEmpty()) refreshFilter();
  });
}

void MessageList::setFolder(std::shared_ptr<platform::MailFolder> folder) {
  folder_ = std::move(folder);
  // The text cache is keyed by this folder's EntryIDs, so a folder switch empties it; reload alone
  // keeps it.
  textById_.clear();
  reload();
}

void MessageList::reload() {
  // If the store fails, count_ stays 0 and the list is empty. Sorting comes before filtering
  // because both the filter and the index walk the sorted order.
  beginResetModel();
  items_.reset();
  count_ = 0;
  readAs_.clear();
  if (folder_)
    platform::skipOnError([&] {
      items_ = folder_->Items();
      count_ = items_->Count();
      readAs_ = fingerprintOf(*items_);
    });
  rows_.assign(static_cast<std::size_t>(count_), Row{});
  searchText_.assign(static_cast<std::size_t>(count_), nullptr);
  unindexed_ = count_;
  indexNext_ = 0;
  order_.clear();
  if (sortColumn_ >= 0) applySort();
  if (!filter_.isEmpty()) indexSlice();
  applyFilter();
  endResetModel();
  if (textIndexed())
    indexing_.stop();
  else
    indexing_.start();
}

bool MessageList::folderChanged() {
  if (!folder_) return false;
  bool changed = false;
  // A store that cannot be reached now has nothing new to show.
  platform::skipOnError([&] { changed = fingerprintOf(*folder_->Items()) != readAs_; });
  return changed;
}

// With order_ {2, 0, 1} and a filter matching positions 1 and 2, shown_ is {2, 1}, so row 1 maps
// straight to position 1.
int MessageList::positionOf(int row) const {
  return shown_ ? (*shown_)[static_cast<std::size_t>(row)] : sortedAt(row);
}

int MessageList::sortedAt(int row) const { return order_.empty() ? row : order_[static_cast<std::size_t>(row)]; }

std::shared_ptr<platform::Item> MessageList::itemAt(int row) {
  if (!items_ || row < 0 || row >= rowCount()) return nullptr;
  std::shared_ptr<platform::Item> item;
  platform::skipOnError([&] { item = items_->At(positionOf(row) + 1); });
  return item;
}

std::string MessageList::entryIdAt(int row) {
  std::string id;
  if (auto item = itemAt(row)) platform::skipOnError([&] { id = item->EntryID(); });
  return id;
}

// A linear scan that asks the store for each row's EntryID until one matches.
int MessageList::rowOf(const std::string& entryId) {
  for (int row = 0; row < rowCount(); ++row)
    if (entryIdAt(row) == entryId) return row;
  return -1;
}

// A message that cannot be read shows what could be read of it; the list
// never fails as a whole.
MessageList::Row& MessageList::rowData(int row) const { return rowAt(positionOf(row)); }

MessageList::Row& MessageList::rowAt(int position) const {
  Row& data = rows_[static_cast<std::size_t>(position)];
  if (data.read) return data;
  // Set before the store is asked, so a failing message is not asked again; an item that is not
  // mail shows only its subject.
  data.read = true;
  std::shared_ptr<platform::Item> item;
  platform::skipOnError([&] { item = items_->At(position + 1); });
  if (!item) return data;
  platform::skipOnError([&] { data.cells[kSubject] = QString::fromStdString(item->Subject()); });
  auto mail = platform::asMail(item);
  if (!mail) return data;
  platform::skipOnError([&] {
    const std::string name = mail->SenderName(), address = mail->SenderEmailAddress();
    // A name that is empty or equal to the address shows the address once; otherwise the name with
    // the address in angle brackets.
    data.cells[kFrom] = QString::fromStdString(name.empty() || name == address ? address : name + " <" + address + ">");
  });
  platform::skipOnError([&] { data.received = toQt(mail->ReceivedTime()); });
  // Released mail is kept from ageing: its far expiry is no date to show.
  platform::skipOnError([&] {
    if (auto expiry = mail->ExpiryTime(); expiry && !mail->NoAging()) data.expires = toQt(*expiry);
  });
  platform::skipOnError([&] { data.unread = mail->UnRead(); });
  platform::skipOnError([&] { data.stamp = propertyOf(*mail, "TG Action"); });
  data.cells[kAction] = QString::fromStdString(stampInWords(data.stamp.toStdString()));
  platform::skipOnError([&] { data.cells[kChallenge] = propertyOf(*mail, "Challenge"); });
  data.cells[kReceived] = shown(data.received);
  data.cells[kExpires] = shown(data.expires);
  return data;
}

int MessageList::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return shown_ ? static_cast<int>(shown_->size()) : count_;
}

int MessageList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant MessageList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return rowData(index.row()).cells[index.column()];
  // The stamp itself stays at hand for whoever knows the stamps.
  if (role == Qt::ToolTipRole && index.column() == kAction) return rowData(index.row()).stamp;
  if (role == Qt::ToolTipRole) return rowData(index.row()).cells[index.column()];
  if (role == Qt::FontRole && rowData(index.row()).unread) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    return bold;
  }
  return {};
}

QVariant MessageList::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kHeaders[kColumns] = {"From", "Subject", "Received", "TG Action", "Challenge", "Expires"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
  return QString(kHeaders[section]);
}

// indexNext_ returns to 0 because the rule that rows above it are indexed held only for the old
// order; indexSlice skips rows already indexed.
void MessageList::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumns) return;
  Q_EMIT layoutAboutToBeChanged();
  sortColumn_ = column;
  sortOrder_ = order;
  applySort();
  indexNext_ = 0;
  applyFilter();
  Q_EMIT layoutChanged();
}

void MessageList::applySort() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  order_.clear();
  std::vector<int> positions(static_cast<std::size_t>(count_));
  for (int i = 0; i < count_; ++i) positions[static_cast<std::size_t>(i)] = i;
  auto key = [this](int position) -> const Row& { return rowAt(position); };
  const int column = sortColumn_;
  // Comparing through rowAt reads every row once. stable_sort keeps collection order among equal
  // keys, and the later reversal for descending reverses those ties too.
  std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
    const Row& left = key(a);
    const Row& right = key(b);
    bool less;
    if (column == kReceived)
      less = left.received < right.received;
    else if (column == kExpires)
      less = left.expires < right.expires;
    else
      less = QString::localeAwareCompare(left.cells[column], right.cells[column]) < 0;
    return less;
  });
  if (sortOrder_ == Qt::DescendingOrder) std::reverse(positions.begin(), positions.end());
  order_ = std::move(positions);
  QApplication::restoreOverrideCursor();
}

void MessageList::setFilter(const QString& words) {
  // simplified() trims and collapses whitespace, so a filter differing only in spaces changes
  // nothing.
  const QString trimmed = words.simplified();
  if (trimmed == filter_) return;
  if (!trimmed.isEmpty()) indexSlice();
  beginResetModel();
  filter_ = trimmed;
  applyFilter();
  endResetModel();
}

// Bodies beyond this many bytes are searched only in their start: a
// folder of large mail would otherwise hold all of it in memory.
constexpr std::size_t kIndexedText = 8 * 1024;

// The stored pointer stays valid because inserting into an unordered_map never invalidates
// references to its elements. Mail seen before under the same EntryID reuses its text, and
// unindexed_ drops only on a position's first fill.
const std::string& MessageList::searchTextAt(int position) {
  const auto at = static_cast<std::size_t>(position);
  if (searchText_[at]) return *searchText_[at];
  std::shared_ptr<platform::Item> item;
  std::string id;
  platform::skipOnError([&] {
    item = items_->At(position + 1);
    id = item->EntryID();
  });
  // A message whose EntryID cannot be read is keyed by its place.
  if (id.empty()) id = "#" + std::to_string(position);
  auto known = textById_.find(id);
  if (known == textById_.end()) {
    const Row& row = rowAt(position);
    std::string body;
    platform::skipOnError([&] {
      if (auto mail = platform::asMail(item)) body = mail->Body();
    });
    if (body.size() > kIndexedText) body.resize(kIndexedText);
    known = textById_.insert_or_assign(id, searchable(row.cells[kFrom], row.cells[kSubject], body)).first;
  }
  searchText_[at] = &known->second;
  --unindexed_;
  return known->second;
}

void MessageList::indexSlice() {
  // The loop reads at least 50 messages and then goes on until 8 ms have passed, stopping early
  // only when nothing is left to index.
  const auto end = std::chrono::steady_clock::now() + kIndexSlice;
  // Rows above indexNext_ are indexed: the top of the list comes first.
  for (int read = 0; unindexed_ > 0 && (read < kSliceMessages || std::chrono::steady_clock::now() < end); ++read) {
    while (searchText_[static_cast<std::size_t>(sortedAt(indexNext_))]) ++indexNext_;
    // The while above skips rows already indexed and stops at a null entry, because unindexed_ is
    // above zero and every row above indexNext_ is indexed.
    searchTextAt(sortedAt(indexNext_));
  }
  if (textIndexed()) indexing_.stop();
}

// With no filter or no items, shown_ stays empty, which shows every row. Each word must occur as a
// substring, so "inv" matches "invoices"; a row neither indexed nor read is left out until the
// index completes.
void MessageList::applyFilter() {
  shown_.reset();
  if (filter_.isEmpty() || !items_) return;
  std::vector<std::string> words;
  for (const QString& word : filter_.toCaseFolded().split(' ', Qt::SkipEmptyParts)) words.push_back(word.toStdString());
  std::vector<int> shown;
  std::string senderAndSubject;
  for (int row = 0; row < count_; ++row) {
    const int position = sortedAt(row);
    const std::string* text = searchText_[static_cast<std::size_t>(position)];
    // A message not yet indexed is matched by what its row shows, once
    // the row was read; the index's completion brings in the rest.
    if (!text) {
      const Row& data = rows_[static_cast<std::size_t>(position)];
      if (!data.read) continue;
      senderAndSubject = searchable(data.cells[kFrom], data.cells[kSubject], {});
      text = &senderAndSubject;
    }
    if (std::all_of(words.begin(), words.end(), [&](const std::string& word) { return text->find(word) != std::string::npos; }))
      shown.push_back(position);
  }
  shown_ = std::move(shown);
}

void MessageList::refreshFilter() {
  Q_EMIT layoutAboutToBeChanged();
  // Persistent indexes (selection, current row) are carried across through collection positions;
  // one whose message is filtered out becomes invalid.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> positions;
  for (const QModelIndex& index : before) positions.push_back(positionOf(index.row()));
  applyFilter();
  std::vector<int> rowOfPosition(static_cast<std::size_t>(count_), -1);
  for (int row = 0; row < rowCount(); ++row) rowOfPosition[static_cast<std::size_t>(positionOf(row))] = row;
  QModelIndexList after;
  for (qsizetype i = 0; i < before.size(); ++i) {
    const int row = rowOfPosition[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])];
    after.push_back(row >= 0 ? index(row, before[i].column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged();
}

}  // namespace tollgate::desktop
