// ContactLists: the owner of the contact lists. It holds the contacts
// database connection, the caches of the three lists (TAPPROVED, TBANNED,
// TGROUP), the four banned-word lists with their matchers and the senders
// with held mail, and it runs every statement on the three contact tables.
// Its promise: after a change made through it, the caches say what the
// database says (the options pages change the database only; their owner
// fills the caches again when the dialog closes).
//
//   ContactLists lists({env.database, env.ui, [&] { return main.isQuarantineView(); }});
//   lists.open(path);                 // a failure is shown, not thrown
//   lists.createCaches();
//   lists.fill(quarantined);          // the lists, the words and the held senders
//   lists.approveSenderEx("ann@example.org", "Ann", ContactLists::kByUser);
//   lists.approvedStatus("ANN@EXAMPLE.ORG");   // kApprovedAddress
//
// Its dependencies are these three and nothing else, so list tests need
// only a database and a scripted UI. A cache that has not been created
// (before start-up, after shut-down) makes lookups answer "not listed" and
// changes keep only the database.
//
// Files: database.cpp (the connection), cache_tables.cpp (caches and held
// senders), list_changes.cpp (approve and ban), lookups.cpp, list_pages.cpp
// (the statements of the options pages and the address book import).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/mail_item.h"
#include "lists/banned_words.h"
#include "lists/hash_table.h"
#include "platform/database.h"
#include "platform/mail.h"
#include "platform/ui.h"

namespace tollgate {

// The three contact lists, in the order of the options pages.
enum class ContactList { kApproved = 0, kBanned = 1, kBulk = 2 };

// Where a banned word is looked for; its entry in TBANNED starts with the
// marker ("#", "$", "^", "!").
enum class BannedIn { kAddress = 0, kName = 1, kAddressOrName = 2, kAnywhere = 3 };

// What approvedStatus finds (the numbers are the lookup's codes).
enum ApprovedStatus : std::int16_t {
  kNotApproved = 0,
  kApprovedAddress = 1,
  kApprovedDomain = 2,
};

// What bannedStatus finds: the address or its domain on the banned list,
// or a banned word in the address, the name, either of them, or anywhere
// (address, name, body, subject). The numbers are the lookup's codes.
enum BannedStatus : std::int16_t {
  kNotBanned = 0,
  kBannedAddress = 1,
  kBannedDomain = 2,
  kBannedWordInAddress = 3,
  kBannedWordInName = 4,
  kBannedWordInAddressOrName = 5,
  kBannedWordAnywhere = 6,
};

class ContactLists {
 public:
  struct Dependencies {
    std::shared_ptr<platform::DatabaseProvider> database;
    std::shared_ptr<platform::Ui> ui;
    // True while the user looks at held mail: the duplicate notices of a
    // change stay quiet there.
    std::function<bool()> quarantineOnView;
    // True for the person's own addresses, which are never approved.
    std::function<bool(const std::string&)> isOwnAddress;
    // Today as "YYYY-MM-DD", recorded with each approval; none: no date.
    std::function<std::string()> today;
  };

  // Who asks for a change. Mail being sent approves its recipients
  // quietly: a recipient already approved is no news. A sender approved by
  // answering a challenge is approved as if the user asked, but remembered
  // as such. A sender whose mail answers mail the person sent is approved
  // as quietly as a recipient.
  enum Origin : std::uint8_t { kByUser, kOnSend, kByReply, kByAnswer };

  // How TAPPROVED's `origin` column names them: "user", "sent", "reply",
  // "answer".
  static const char* originWord(Origin origin);
  static std::optional<Origin> originOf(const std::string& word);

  // How an approved entry came to the list, as far as the database knows:
  // entries made before this was kept have neither.
  struct Approval {
    std::string added;   // "YYYY-MM-DD", or ""
    std::optional<Origin> origin;
  };

  explicit ContactLists(Dependencies dependencies);
  ~ContactLists();
  ContactLists(const ContactLists&) = delete;
  ContactLists& operator=(const ContactLists&) = delete;

  // --- the database connection (database.cpp) ---
  // The shared connection, created (not opened) on first use; an
  // unavailable Error without a database provider.
  std::shared_ptr<platform::Connection> connection();
  // Opens the database at `path`. A failure is shown in a box ("not
  // found" for a missing file, the cause for one that cannot be used) and
  // leaves the connection closed.
  void open(const std::string& path);
  // Closes and drops the connection; the next connection() makes a new one.
  void close();

  // --- the caches (cache_tables.cpp) ---
  // Start-up: empty, case-ignoring caches for the lists and held senders.
  void createCaches();
  // Shut-down: empties and drops every cache and word list.
  void releaseCaches();
  // Fills the caches from the database and the held senders from
  // `quarantined` (the first held message of a sender gives the name).
  // Every step and every row is skipped when it fails; a null folder
  // leaves the held senders empty.
  void fill(const std::shared_ptr<platform::MailFolder>& quarantined);
  void clearBannedWords();

  // --- senders with held mail (cache_tables.cpp) ---
  // Records `address` (case ignored) as waiting, under `name`, unless it is
  // already; never throws.
  void hold(const std::string& address, const std::string& name);
  // Takes `address` off the waiting senders; never throws.
  void forget(const std::string& address);
  // The name a waiting sender was recorded under; nothing when `address`
  // is not waiting (or the cache is missing).
  std::optional<std::string> nameOf(const std::string& address) const;
  // Rebuilds the waiting senders from `quarantined`: senders without a
  // display name are left out, the last held message gives the name.
  void refill(const std::shared_ptr<platform::MailFolder>& quarantined);
  // Another process (the sendmail drop-in, a command run without the host)
  // may have changed the lists: when the database says it changed since
  // fill last read it, fills again. True when it did. Our own writes do not
  // count; they keep the caches as they go.
  bool refillIfChanged(const std::shared_ptr<platform::MailFolder>& quarantined);
  // The database's change counter (SQLite's data_version), which moves when
  // another connection commits; nothing when it cannot be read.
  std::optional<std::int64_t> databaseVersion();

  // --- list changes (list_changes.cpp) ---
  // True when `address` is not in `sqlTable` (TAPPROVED, TBANNED or TGROUP;
  // an invalid Error for another name), or it was and the user agreed to take it off
  // ("Address [ a ] has already been <origin>. Change status to
  // <Destination>"); false when the user said No. Database errors throw.
  bool checkStatusFor(const std::string& address, const std::string& sqlTable, const std::string& origin,
                      const std::string& Destination);
  // Adds `address` to Approved (the name stored with quotes as "*", empty as
  // "?"), taking it off Banned and Bulk with the user's consent. True when
  // it is on the list afterwards; a duplicate shows "Account already
  // approved." (or the domain notice when Name is "domain") unless the
  // quarantine is on view or the approval comes from sending. Other errors
  // end the change with false. An own address is refused with false, and
  // when the user asked, with a box that says why.
  bool approveSenderEx(const std::string& address, const std::string& Name, Origin origin);
  // The same for Banned: a domain ("@example.org") or entry.
  bool banDomain(const std::string& address, const std::string& Name, Origin origin);
  // Bans the sender of `item` (upper case, trimmed) as "user banned". True
  // only when added now: one already banned gives "Account already
  // banned." and false.
  bool banSender(const CMailItem& item);

  // --- lookups (lookups.cpp); none throws ---
  // Whether the address is approved, or its domain is.
  ApprovedStatus approvedStatus(const std::string& address) const;
  // Whether the address, its domain or a banned word bans the message.
  // Upper-cases `address`; `matched` gets the word or domain that matched.
  BannedStatus bannedStatus(std::string& address, const std::string& name, const std::string& subject,
                            const std::string& body, std::string& matched);
  bool isMailingList(const std::string& address) const;
  // True when any recipient of `item` is a mailing list.
  bool isMailingListMessage(const CMailItem& item) const;
  // True when the Bulk list has any entry.
  bool hasMailingLists() const;
  // True when the approved list (addresses or domains) has any entry.
  bool hasApprovedEntries() const;
  // When and how `entry` (an address or "@domain") was approved; nothing
  // when it is not in TAPPROVED or the database cannot say.
  std::optional<Approval> approvalOf(const std::string& entry);

  // --- the statements of the options pages and the import (list_pages.cpp) ---
  // All of them throw the database's errors; none touches the caches.
  // Every entry of `list` as email and name, in the table's order.
  std::vector<std::pair<std::string, std::string>> entries(ContactList list);
  // True when `list` holds `address` (case ignored).
  bool contains(ContactList list, const std::string& address);
  // A new entry; an empty name leaves the column to its default.
  void insert(ContactList list, const std::string& address, const std::string& name);
  // Changes an entry's address, and its name unless `name` is empty.
  void update(ContactList list, const std::string& address, const std::string& newAddress, const std::string& name);
  void remove(ContactList list, const std::string& address);
  // Moves an entry: inserted into `to` first, taken out of `from` only once
  // the insert succeeded. False (nothing changed) when the insert failed.
  bool move(ContactList from, ContactList to, const std::string& address, const std::string& name);

  // --- the caches as they stand (tests and benchmarks set up lookups here) ---
  // nullptr before createCaches.
  CHashTable* cache(ContactList list);
  const CHashTable* heldSenders() const { return held_.get(); }
  void setCache(ContactList list, std::unique_ptr<CHashTable> table);
  std::vector<std::string>& bannedWords(BannedIn where);

 private:
  struct ListChange;
  static const ListChange kApprovedChange, kBannedChange;

  bool leaveOtherLists(const ListChange& change, const std::string& address);
  bool addEntry(const ListChange& change, const std::string& address, const std::string& Name, Origin origin);
  void insertEntry(const ListChange& change, const std::string& address, const std::string& name, Origin origin);
  std::unique_ptr<CHashTable>& cacheOf(ContactList list);
  const std::unique_ptr<CHashTable>& cacheOf(ContactList list) const;
  void addBannedEntry(const std::string& entry);
  void addHeldSenders(const std::shared_ptr<platform::MailFolder>& quarantined);
  platform::Connection& database();
  // The duplicate notice of a change, quiet while the quarantine is on view.
  void tellDuplicate(const std::string& text);

  Dependencies deps_;
  std::shared_ptr<platform::Connection> connection_;
  std::unique_ptr<CHashTable> approved_, banned_, bulk_;
  std::unique_ptr<CHashTable> held_;  // sender with held mail -> display name
  std::vector<std::string> bannedWords_[4];  // by BannedIn, each in table order
  // Matchers over the four word lists; bannedStatus rebuilds one whenever
  // its list changed, so filling or editing the lists needs no extra call.
  BannedWordIndex bannedWordIndex_;
  std::optional<std::int64_t> dataVersion_;  // the database version fill read
  // TAPPROVED has the columns recording when and how (a database made
  // before them and not upgraded has not).
  bool approvalsDated_ = false;
};

}  // namespace tollgate
