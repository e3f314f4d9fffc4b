// What an item of a mail store holds besides its message: user properties,
// expiry time, no-aging and a changed subject. A stored message is never
// rewritten, so these live beside it, keyed by EntryID: in a small SQLite
// file (at the Maildir root, or one per IMAP account), or where the
// account's other state lives (SideStoreMaker).
//
//   SqliteSideStore side(root / "tollgate-items.sqlite");
//   auto data = side.load(entryId);          // empty when nothing is stored
//   data.userProperties.emplace_back("TG Action", "approved");
//   side.save(entryId, data);
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tollgate::platform::store_common {

struct ItemMetadata {
  std::vector<std::pair<std::string, std::string>> userProperties;  // name, value; in the order added
  std::optional<TimePoint> expiry;
  bool noAging = false;
  std::optional<std::string> subject;  // set when the item's subject was changed

  bool empty() const { return userProperties.empty() && !expiry && !noAging && !subject; }
  bool operator==(const ItemMetadata&) const = default;
};

// How the delivery of a message waiting in the Outbox went so far.
struct DeliveryState {
  int attempts = 0;                     // handed to the transport this often
  std::optional<TimePoint> nextAttempt; // nothing: due now
  bool inFlight = false;  // handed to the transport, outcome not yet recorded
  bool givenUp = false;
  std::string lastError;

  bool operator==(const DeliveryState&) const = default;
};

// Each change below is one commit: the crash rules of the stores rely on
// "one save, one commit". The exception is a batch of saves, which a store
// opens while a scan stamps many messages that mostly stay where they are:
// between beginBatch and endBatch, saves may share one commit. The store
// then calls commit() before it changes any message file, so that a file
// never moves ahead of what was saved for it; what a crash loses of a batch
// belongs to messages still untouched in their folder.
class SideStore {
 public:
  virtual ~SideStore() = default;

  // What is stored for `entryId`; empty when nothing is (or nothing was
  // ever stored). Throws Error naming the store when it cannot be read.
  virtual ItemMetadata load(const std::string& entryId) = 0;
  // Replaces what is stored for `entryId` in one transaction; empty data
  // removes the entry. Throws Error naming the store.
  virtual void save(const std::string& entryId, const ItemMetadata& data) = 0;
  void remove(const std::string& entryId) { save(entryId, {}); }

  // The delivery records of Outbox messages; a message without one has not
  // been tried yet. Each change is one commit; a default state removes the
  // record.
  virtual DeliveryState delivery(const std::string& entryId) = 0;
  virtual void saveDelivery(const std::string& entryId, const DeliveryState& state) = 0;
  virtual std::vector<std::pair<std::string, DeliveryState>> deliveries() = 0;

  // The Message-ID of the message an entry belongs to, kept beside it so
  // that an entry whose key stopped naming its message (an IMAP folder
  // renumbered) can be found again.
  virtual void saveMessageId(const std::string& entryId, const std::string& messageId) = 0;
  struct Entry {
    std::string entryId;
    std::string messageId;  // "" when none was kept
  };
  // Every stored entry whose EntryID starts with `prefix`, by EntryID.
  virtual std::vector<Entry> entriesUnder(const std::string& prefix) = 0;
  // Moves what is stored for `from` to `to` in one transaction (what `to`
  // held is replaced).
  virtual void rename(const std::string& from, const std::string& to) = 0;

  // Batches nest; the outermost endBatch commits. Every change other than
  // save() commits the batch's saves first. A store that commits each save
  // alone ignores batches.
  virtual void beginBatch() {}
  virtual void endBatch() {}
  // Commits the saves of the open batch, if any. Throws Error naming the
  // store; the batch's saves are then lost.
  virtual void commit() {}
};

// The side store a mail store uses, given the file it would keep it in;
// an empty maker gives a SqliteSideStore on that file.
using SideStoreMaker = std::function<std::unique_ptr<SideStore>(const std::filesystem::path& file)>;
std::unique_ptr<SideStore> makeSideStore(const SideStoreMaker& maker, const std::filesystem::path& file);

class SqliteSideStore final : public SideStore {
 public:
  // Nothing is opened yet: a mailbox that is only read never gets the file.
  explicit SqliteSideStore(std::filesystem::path file);
  ~SqliteSideStore() override;
  SqliteSideStore(const SqliteSideStore&) = delete;
  SqliteSideStore& operator=(const SqliteSideStore&) = delete;

  // Saving creates the file when needed.
  ItemMetadata load(const std::string& entryId) override;
  void save(const std::string& entryId, const ItemMetadata& data) override;
  DeliveryState delivery(const std::string& entryId) override;
  void saveDelivery(const std::string& entryId, const DeliveryState& state) override;
  std::vector<std::pair<std::string, DeliveryState>> deliveries() override;
  void saveMessageId(const std::string& entryId, const std::string& messageId) override;
  std::vector<Entry> entriesUnder(const std::string& prefix) override;
  void rename(const std::string& from, const std::string& to) override;
  void beginBatch() override;
  void endBatch() override;
  void commit() override;

  // A batch commits after this many saves, so that it holds the write lock
  // (which other programs on the mailbox wait for) only briefly.
  static constexpr int kBatchLimit = 64;

 private:
  class Statement;
  bool open(bool create);
  void migrateRowidTables();
  [[noreturn]] void fail(const std::string& what);
  void execute(const char* sql);
  // Runs `body` as one transaction, or, when it may join an open batch, as
  // one savepoint of the batch's transaction.
  template <class Body>
  void transaction(bool mayJoinBatch, Body&& body);
  void rollback();
  // The statement for `sql` (a literal), prepared on first use.
  sqlite3_stmt* prepared(const char* sql);
  void finalizeStatements();

  std::filesystem::path file_;
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
  std::map<const char*, sqlite3_stmt*> statements_;  // keyed by the literal's address
  int batches_ = 0;        // open batches (nested)
  int batchedSaves_ = 0;   // saves in the open transaction of a batch
};

}  // namespace tollgate::platform::store_common
