// What an item of a mail store holds besides its message: user properties,
// expiry time, no-aging and a changed subject. A stored message is never
// rewritten, so these live in a small SQLite file (at the Maildir root, or
// one per IMAP account), keyed by EntryID.
//
//   SideStore side(root / "tollgate-items.sqlite");
//   auto data = side.load(entryId);          // empty when nothing is stored
//   data.userProperties.emplace_back("TG Action", "approved");
//   side.save(entryId, data);
#pragma once

#include <filesystem>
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

class SideStore {
 public:
  // Nothing is opened yet: a mailbox that is only read never gets the file.
  explicit SideStore(std::filesystem::path file);
  ~SideStore();
  SideStore(const SideStore&) = delete;
  SideStore& operator=(const SideStore&) = delete;

  // What is stored for `entryId`; empty when nothing is (or there is no file
  // yet). Throws Error naming the file when it cannot be read.
  ItemMetadata load(const std::string& entryId);
  // Replaces what is stored for `entryId` in one transaction; empty data
  // removes the entry. Creates the file when needed. Throws Error naming
  // the file.
  void save(const std::string& entryId, const ItemMetadata& data);
  void remove(const std::string& entryId) { save(entryId, {}); }

  // The delivery records of Outbox messages; a message without one has not
  // been tried yet. Each change is one commit; a default state removes the
  // record.
  DeliveryState delivery(const std::string& entryId);
  void saveDelivery(const std::string& entryId, const DeliveryState& state);
  std::vector<std::pair<std::string, DeliveryState>> deliveries();

  // The Message-ID of the message an entry belongs to, kept beside it so
  // that an entry whose key stopped naming its message (an IMAP folder
  // renumbered) can be found again.
  void saveMessageId(const std::string& entryId, const std::string& messageId);
  struct Entry {
    std::string entryId;
    std::string messageId;  // "" when none was kept
  };
  // Every stored entry whose EntryID starts with `prefix`.
  std::vector<Entry> entriesUnder(const std::string& prefix);
  // Moves what is stored for `from` to `to` in one transaction (what `to`
  // held is replaced).
  void rename(const std::string& from, const std::string& to);

 private:
  class Statement;
  bool open(bool create);
  [[noreturn]] void fail(const std::string& what);
  void execute(const char* sql);
  // The statement for `sql` (a literal), prepared on first use.
  sqlite3_stmt* prepared(const char* sql);
  void finalizeStatements();

  std::filesystem::path file_;
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
  std::map<const char*, sqlite3_stmt*> statements_;  // keyed by the literal's address
};

}  // namespace tollgate::platform::store_common
