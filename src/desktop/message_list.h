// The message list of the explorer window: the items of one folder as a
// Qt table (From, Subject, Received, "TG Action", "Challenge", Expires).
//
// A folder of 10,000 messages opens at once: the list learns only how many
// items there are, and reads a row (parsing its message) the first time the
// view asks to paint it. Sorting by a column reads every row once. The sort
// stays when another folder is shown, as its arrow in the header does.
//
// The filter shows only the messages whose sender, subject or text holds
// every word typed (letter case ignored). Each message's text is read once
// into an index, from the moment a folder is shown, a few milliseconds at
// a time between the window's events: reading 10,000 messages takes
// seconds, and no keystroke may wait for that. Until the index is complete
// a message not yet in it is matched by sender and subject, once its row
// was read; when the index completes the filter is applied again, keeping
// the selection (layoutChanged tells).
//
// The store is read on the window's thread only: its items share caches
// and a database connection, and an IMAP store has one connection.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mail.h"

namespace tollgate::desktop {

class MessageList final : public QAbstractTableModel {
 public:
  enum Column { kFrom, kSubject, kReceived, kAction, kChallenge, kExpires, kColumns };

  MessageList();

  // Shows the items of `folder` (nothing for nullptr).
  void setFolder(std::shared_ptr<platform::MailFolder> folder);
  // Reads the folder again, keeping the sort order. Rows are read anew.
  void reload();
  // Whether the folder holds other messages than when it was last read:
  // asks the store for the folder's count and its first and last message.
  // A store lists a folder in the order its mail came (IMAP UIDs only grow),
  // so every arrival, move and delete changes one of them.
  bool folderChanged();
  const std::shared_ptr<platform::MailFolder>& folder() const { return folder_; }

  // Shows only the messages that hold every word of `words`; empty: all.
  void setFilter(const QString& words);
  const QString& filter() const { return filter_; }
  // How many messages the folder holds, shown or not.
  int folderCount() const { return count_; }
  // Whether every message's text is in the index.
  bool textIndexed() const { return unindexed_ == 0; }

  // The item of a row; nothing when it vanished since the folder was read.
  std::shared_ptr<platform::Item> itemAt(int row);
  std::string entryIdAt(int row);
  // The row of the item with this EntryID, or -1.
  int rowOf(const std::string& entryId);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  struct Row {
    bool read = false;
    bool unread = false;
    QString cells[kColumns];  // the TG Action cell holds the stamp in words
    QString stamp;
    QDateTime received, expires;
  };
  // Position in the folder's collection of the row shown at `row`.
  int positionOf(int row) const;
  // Position of the row at `row` of the sorted list before filtering.
  int sortedAt(int row) const;
  Row& rowData(int row) const;
  Row& rowAt(int position) const;
  void applySort();
  // Fills shown_ with the positions, in sort order, that hold every word.
  void applyFilter();
  const std::string& searchTextAt(int position);
  // Adds a few milliseconds' worth of messages to the index, the top of
  // the sorted list first.
  void indexSlice();
  // Applies the filter anew, keeping the selection and current row.
  void refreshFilter();

  std::shared_ptr<platform::MailFolder> folder_;
  std::shared_ptr<platform::ItemCollection> items_;
  int count_ = 0;
  std::string readAs_;  // the folder's count, first and last, when last read
  mutable std::vector<Row> rows_;  // by collection position, read on demand
  std::vector<int> order_;         // sorted row -> position; empty: collection order
  QString filter_;
  std::optional<std::vector<int>> shown_;  // filtered row -> position; nothing: every row
  std::vector<const std::string*> searchText_;  // by position, into textById_; null: not read yet
  int unindexed_ = 0;   // null entries of searchText_
  int indexNext_ = 0;   // the sorted row the index goes on from
  QTimer indexing_;     // runs indexSlice between the window's events
  // Sender, subject and text of each message read, case-folded UTF-8, by
  // EntryID: a reload after a command reads only the mail that is new.
  std::unordered_map<std::string, std::string> textById_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace tollgate::desktop
