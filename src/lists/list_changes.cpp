// Changes of the contact lists made by the program itself or on a toolbar
// command: approve, ban a domain or entry, ban a sender. Each moves an entry
// out of the other lists only with the user's consent, writes the database
// row and keeps the caches in step with it.
//
// Values always go in as bound parameters, so an address holding an
// apostrophe is stored as given instead of breaking the statement.
#include <string_view>

#include "lists/contact_lists.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tollgate {

using platform::Error;
namespace errors = platform::errors;
namespace mb = platform::mb;

namespace {

// The three contact tables are the only ones a list change may touch; the
// name cannot be a bound parameter, so anything else is refused.
const std::string& contactTable(const std::string& sqlTable) {
  static const std::string tables[] = {"TAPPROVED", "TBANNED", "TGROUP"};
  for (const auto& table : tables)
    if (table == sqlTable) return table;
  throw Error(errors::kInvalidProcedureCall, "Unknown contact list table \"" + sqlTable + "\"");
}

void addIfAbsent(CHashTable* cache, const std::string& address) {
  if (cache && !cache->Exists(address)) cache->Add(address, "+");
}

void removeIfPresent(CHashTable* cache, const std::string& address) {
  if (cache && cache->Exists(address)) cache->Remove(address);
}

// The name stored with an entry: quotes become "*", nothing becomes "?".
std::string storedName(const std::string& name) {
  auto cleaned = platform::escapeFilterValue(name);
  return cleaned.empty() ? "?" : cleaned;
}

}  // namespace

// A list an entry is added to, and the two lists it may have to leave.
struct ContactLists::ListChange {
  struct Conflict {
    const char* table;
    const char* origin;  // as the conflict question names the list
    ContactList list;
  };
  const char* table;
  ContactList list;
  const char* destination;  // the end of the conflict question
  const char* done;         // "approved" or "banned", for the duplicate notice
  Conflict conflicts[2];
};

const ContactLists::ListChange ContactLists::kApprovedChange{
    "TAPPROVED",
    ContactList::kApproved,
    "approved?",
    "approved",
    {{"TBANNED", "banned senders", ContactList::kBanned}, {"TGROUP", "mailing list", ContactList::kBulk}}};

const ContactLists::ListChange ContactLists::kBannedChange{
    "TBANNED",
    ContactList::kBanned,
    "banned?",
    "banned",
    {{"TAPPROVED", "approved", ContactList::kApproved}, {"TGROUP", "mailing list", ContactList::kBulk}}};

// The duplicate notice is kept quiet while the user looks at the quarantine,
// where approving and banning repeat for every held message.
void ContactLists::tellDuplicate(const std::string& text) {
  platform::skipOnError([&] {
    if (!deps_.quarantineOnView || !deps_.quarantineOnView())
      deps_.ui->msgBox(text, mb::kOkOnly, platform::kDefaultTitle);
  });
}

bool ContactLists::checkStatusFor(const std::string& address, const std::string& sqlTable, const std::string& origin,
                                  const std::string& Destination) {
  const auto& table = contactTable(sqlTable);
  auto& db = database();
  auto rows = db.Execute("SELECT email FROM " + table + " WHERE email = ?", {address});
  if (rows->Bof() || rows->Eof()) {
    rows->Close();
    return true;
  }
  auto question = "Address [ " + address + " ] has already been " + origin + ". Change status to " + Destination;
  if (deps_.ui->msgBox(question, mb::kYesNo, platform::kDefaultTitle) != platform::answer::kYes) {
    rows->Close();
    return false;
  }
  db.Execute("DELETE FROM " + table + " WHERE email = ?", {address});
  rows->Close();
  return true;
}

// Takes the address off the other lists, asking before each move; false
// when the user keeps it where it is.
bool ContactLists::leaveOtherLists(const ListChange& change, const std::string& address) {
  for (const auto& conflict : change.conflicts) {
    if (!checkStatusFor(address, conflict.table, conflict.origin, change.destination)) return false;
    removeIfPresent(cache(conflict.list), address);
  }
  return true;
}

namespace {
constexpr const char* kOriginWords[] = {"user", "sent", "reply", "answer"};  // by Origin

// Changes nobody asked for at that moment: no message box tells of them.
bool quiet(ContactLists::Origin origin) { return origin == ContactLists::kOnSend || origin == ContactLists::kByAnswer; }
}  // namespace

const char* ContactLists::originWord(Origin origin) { return kOriginWords[origin]; }

std::optional<ContactLists::Origin> ContactLists::originOf(const std::string& word) {
  for (std::uint8_t origin = kByUser; origin <= kByAnswer; ++origin)
    if (word == kOriginWords[origin]) return static_cast<Origin>(origin);
  return std::nullopt;
}

// Approvals keep their date and origin where the table has the columns,
// so that screened mail can say why its sender passed.
void ContactLists::insertEntry(const ListChange& change, const std::string& address, const std::string& name,
                               Origin origin) {
  if (change.list != ContactList::kApproved || !approvalsDated_) {
    database().Execute(std::string("INSERT INTO ") + change.table + " (email, name) VALUES (?, ?)", {address, name});
    return;
  }
  const std::string added = deps_.today ? deps_.today() : std::string();
  database().Execute("INSERT INTO TAPPROVED (email, name, added, origin) VALUES (?, ?, ?, ?)",
                     {address, name, added.empty() ? platform::Variant() : platform::Variant(added),
                      originWord(origin)});
}

// approveSenderEx and banDomain: true when the entry is on the list
// afterwards, whether added now or found there already.
bool ContactLists::addEntry(const ListChange& change, const std::string& address, const std::string& Name,
                            Origin origin) {
  bool listed = false;
  platform::withErrorExit(
      [&] {
        if (address.empty() || !leaveOtherLists(change, address)) return;
        insertEntry(change, address, storedName(Name), origin);
        listed = true;
        addIfAbsent(cache(change.list), address);
      },
      [&](const Error& e) {
        if (quiet(origin) || e.category() != platform::ErrorCategory::kDuplicate) return;
        tellDuplicate(Name == "domain" ? "Domain [ " + address + " ] already " + change.done + "."
                                       : std::string("Account already ") + change.done + ".");
        listed = true;
        platform::skipOnError([&] { addIfAbsent(cache(change.list), address); });
      });
  return listed;
}

bool ContactLists::approveSenderEx(const std::string& address, const std::string& Name, Origin origin) {
  // On the list, an own address would let every mail forged in the
  // person's name pass. Copies sent to oneself are no news on send.
  if (deps_.isOwnAddress && deps_.isOwnAddress(address)) {
    if (!quiet(origin))
      platform::skipOnError([&] {
        deps_.ui->msgBox("Address [ " + address +
                             " ] is your own address. Tollgate never approves it: mail forged in your name would pass.",
                         mb::kOkOnly, platform::kDefaultTitle);
      });
    return false;
  }
  return addEntry(kApprovedChange, address, Name, origin);
}

bool ContactLists::banDomain(const std::string& address, const std::string& Name, Origin origin) {
  return addEntry(kBannedChange, address, Name, origin);
}

// Unlike the two above, a sender found banned already counts as not added,
// whoever is asking.
bool ContactLists::banSender(const CMailItem& item) {
  bool banned = false;
  std::string address;
  platform::withErrorExit(
      [&] {
        address = platform::toUpperAscii(platform::trimSpaces(item.senderAddress()));
        if (address.empty() || !leaveOtherLists(kBannedChange, address)) return;
        database().Execute("INSERT INTO TBANNED (email, name) VALUES (?, ?)", {address, "user banned"});
        addIfAbsent(cache(ContactList::kBanned), address);
        banned = true;
      },
      [&](const Error& e) {
        if (e.category() != platform::ErrorCategory::kDuplicate) return;
        tellDuplicate("Account already banned.");
        platform::skipOnError([&] { addIfAbsent(cache(ContactList::kBanned), address); });
      });
  return banned;
}

}  // namespace tollgate
