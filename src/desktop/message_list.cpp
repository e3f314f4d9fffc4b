#include "desktop/message_list.h"

#include <QApplication>
#include <QFont>
#include <algorithm>

#include "platform/error.h"

namespace tollgate::desktop {

namespace {

QDateTime toQt(platform::TimePoint time) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QString shown(const QDateTime& time) { return time.isValid() ? time.toString("yyyy-MM-dd HH:mm") : QString(); }

QString propertyOf(platform::MailItem& mail, const char* name) {
  auto property = mail.FindUserProperty(name);
  return property ? QString::fromStdString(property->Value()) : QString();
}

std::string fingerprintOf(platform::ItemCollection& items) {
  const int count = items.Count();
  std::string print = std::to_string(count);
  if (count > 0) print += "\n" + items.At(1)->EntryID() + "\n" + items.At(count)->EntryID();
  return print;
}

}  // namespace

void MessageList::setFolder(std::shared_ptr<platform::MailFolder> folder) {
  folder_ = std::move(folder);
  sortColumn_ = -1;
  order_.clear();
  reload();
}

void MessageList::reload() {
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
  order_.clear();
  if (sortColumn_ >= 0) applySort();
  endResetModel();
}

bool MessageList::folderChanged() {
  if (!folder_) return false;
  bool changed = false;
  // A store that cannot be reached now has nothing new to show.
  platform::skipOnError([&] { changed = fingerprintOf(*folder_->Items()) != readAs_; });
  return changed;
}

int MessageList::positionOf(int row) const { return order_.empty() ? row : order_[static_cast<std::size_t>(row)]; }

std::shared_ptr<platform::Item> MessageList::itemAt(int row) {
  if (!items_ || row < 0 || row >= count_) return nullptr;
  std::shared_ptr<platform::Item> item;
  platform::skipOnError([&] { item = items_->At(positionOf(row) + 1); });
  return item;
}

std::string MessageList::entryIdAt(int row) {
  std::string id;
  if (auto item = itemAt(row)) platform::skipOnError([&] { id = item->EntryID(); });
  return id;
}

int MessageList::rowOf(const std::string& entryId) {
  for (int row = 0; row < count_; ++row)
    if (entryIdAt(row) == entryId) return row;
  return -1;
}

// A message that cannot be read shows what could be read of it; the list
// never fails as a whole.
MessageList::Row& MessageList::rowData(int row) const {
  const int position = positionOf(row);
  Row& data = rows_[static_cast<std::size_t>(position)];
  if (data.read) return data;
  data.read = true;
  std::shared_ptr<platform::Item> item;
  platform::skipOnError([&] { item = items_->At(position + 1); });
  if (!item) return data;
  platform::skipOnError([&] { data.cells[kSubject] = QString::fromStdString(item->Subject()); });
  auto mail = platform::asMail(item);
  if (!mail) return data;
  platform::skipOnError([&] {
    const std::string name = mail->SenderName(), address = mail->SenderEmailAddress();
    data.cells[kFrom] = QString::fromStdString(name.empty() || name == address ? address : name + " <" + address + ">");
  });
  platform::skipOnError([&] { data.received = toQt(mail->ReceivedTime()); });
  platform::skipOnError([&] {
    if (auto expiry = mail->ExpiryTime()) data.expires = toQt(*expiry);
  });
  platform::skipOnError([&] { data.unread = mail->UnRead(); });
  platform::skipOnError([&] { data.cells[kAction] = propertyOf(*mail, "TG Action"); });
  platform::skipOnError([&] { data.cells[kChallenge] = propertyOf(*mail, "Challenge"); });
  data.cells[kReceived] = shown(data.received);
  data.cells[kExpires] = shown(data.expires);
  return data;
}

int MessageList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int MessageList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant MessageList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return rowData(index.row()).cells[index.column()];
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

void MessageList::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumns) return;
  Q_EMIT layoutAboutToBeChanged();
  sortColumn_ = column;
  sortOrder_ = order;
  applySort();
  Q_EMIT layoutChanged();
}

void MessageList::applySort() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  order_.clear();
  std::vector<int> positions(static_cast<std::size_t>(count_));
  for (int i = 0; i < count_; ++i) positions[static_cast<std::size_t>(i)] = i;
  auto key = [this](int position) -> const Row& { return rowData(position); };  // order_ is empty here
  const int column = sortColumn_;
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

}  // namespace tollgate::desktop
