// Changes of the contact lists made by the program itself or on a toolbar
// command: approve, ban a domain or entry, ban a sender. Each moves an entry
// out of the other lists only with the user's consent, writes the database
// row and keeps the caches in step with it.
//
// Values always go in as bound parameters, so an address holding an
// apostrophe is stored as given instead of breaking the statement.
#include <string_view>

#include "addin/tollgate_main.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/ui.h"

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

platform::Connection& connectionOf(TollgateMain& tg) {
  auto connection = tg.getDatabaseConnection();
  if (!connection) throw Error(errors::kObjectNotSet, "The contacts database is not connected");
  return *connection;
}

void addIfAbsent(const std::unique_ptr<CHashTable>& cache, const std::string& address) {
  if (cache && !cache->Exists(address)) cache->Add(address, "+");
}

void removeIfPresent(const std::unique_ptr<CHashTable>& cache, const std::string& address) {
  if (cache && cache->Exists(address)) cache->Remove(address);
}

// The name stored with an entry: quotes become "*", nothing becomes "?".
std::string storedName(const std::string& name) {
  auto cleaned = TollgateMain::escapeFilterValue(name);
  return cleaned.empty() ? "?" : cleaned;
}

// A list an entry is added to, and the two lists it may have to leave.
struct ListChange {
  struct Conflict {
    const char* table;
    const char* origin;  // as the conflict question names the list
    std::unique_ptr<CHashTable>& cache;
  };
  const char* table;
  std::unique_ptr<CHashTable>& cache;
  const char* destination;  // the end of the conflict question
  const char* done;         // "approved" or "banned", for the duplicate notice
  Conflict conflicts[2];
};

ListChange approvedList(TollgateMain& tg) {
  return {"TAPPROVED", tg.oApproved, "approved?", "approved",
          {{"TBANNED", "banned senders", tg.oBanned}, {"TGROUP", "mailing list", tg.oMailingLists}}};
}

ListChange bannedList(TollgateMain& tg) {
  return {"TBANNED", tg.oBanned, "banned?", "banned",
          {{"TAPPROVED", "approved", tg.oApproved}, {"TGROUP", "mailing list", tg.oMailingLists}}};
}

// Takes the address off the other lists, asking before each move; false
// when the user keeps it where it is.
bool leaveOtherLists(TollgateMain& tg, const ListChange& change, const std::string& address) {
  for (const auto& conflict : change.conflicts) {
    if (!tg.checkStatusFor(address, conflict.table, conflict.origin, change.destination)) return false;
    removeIfPresent(conflict.cache, address);
  }
  return true;
}

void insertRow(TollgateMain& tg, const ListChange& change, const std::string& address, const std::string& name) {
  connectionOf(tg).Execute(std::string("INSERT INTO ") + change.table + " (email, name) VALUES (?, ?)", {address, name});
}

// The duplicate notice is kept quiet while the user looks at the quarantine,
// where approving and banning repeat for every held message.
void tellDuplicate(TollgateMain& tg, const std::string& text) {
  platform::skipOnError([&] {
    if (!tg.isQuarantineView()) tg.env().ui->msgBox(text, mb::kOkOnly, platform::kDefaultTitle);
  });
}

// approveSenderEx and banDomain: true when the entry is on the list
// afterwards, whether added now or found there already.
bool addEntry(TollgateMain& tg, const ListChange& change, const std::string& address, const std::string& Name) {
  bool listed = false;
  platform::withErrorExit(
      [&] {
        if (address.empty() || !leaveOtherLists(tg, change, address)) return;
        insertRow(tg, change, address, storedName(Name));
        listed = true;
        addIfAbsent(change.cache, address);
      },
      [&](const Error& e) {
        if (tg.bApprovingOnSend || e.number() != errors::kDuplicateRow) return;
        tellDuplicate(tg, Name == "domain" ? "Domain [ " + address + " ] already " + change.done + "."
                                           : std::string("Account already ") + change.done + ".");
        listed = true;
        platform::skipOnError([&] { addIfAbsent(change.cache, address); });
      });
  return listed;
}

}  // namespace

bool TollgateMain::isQuarantineView() {
  bool inQuarantine = false;
  platform::skipOnError([&] {
    if (!oApp) return;
    auto explorer = oApp->ActiveExplorer();
    if (!explorer) return;
    auto current = explorer->CurrentFolder();
    if (!current) return;
    auto id = current->EntryID();
    for (const auto& folder : {Quarantined, Prescreened})
      if (folder && folder->EntryID() == id) inQuarantine = true;
  });
  return inQuarantine;
}

bool TollgateMain::checkStatusFor(const std::string& address, const std::string& sqlTable, const std::string& origin,
                                  const std::string& Destination) {
  const auto& table = contactTable(sqlTable);
  auto& db = connectionOf(*this);
  auto rows = db.Execute("SELECT email FROM " + table + " WHERE email = ?", {address});
  if (rows->Bof() || rows->Eof()) {
    rows->Close();
    return true;
  }
  auto question = "Address [ " + address + " ] has already been " + origin + ". Change status to " + Destination;
  if (env().ui->msgBox(question, mb::kYesNo, platform::kDefaultTitle) != platform::answer::kYes) {
    rows->Close();
    return false;
  }
  db.Execute("DELETE FROM " + table + " WHERE email = ?", {address});
  rows->Close();
  return true;
}

bool TollgateMain::approveSenderEx(const std::string& address, const std::string& Name) {
  return addEntry(*this, approvedList(*this), address, Name);
}

bool TollgateMain::banDomain(const std::string& address, const std::string& Name) {
  return addEntry(*this, bannedList(*this), address, Name);
}

// Unlike the two above, a sender found banned already counts as not added,
// whoever is asking.
bool TollgateMain::banSender(const CMailItem& item) {
  bool banned = false;
  std::string address;
  auto change = bannedList(*this);
  platform::withErrorExit(
      [&] {
        address = platform::toUpperAscii(platform::trimSpaces(item.senderAddress()));
        if (address.empty() || !leaveOtherLists(*this, change, address)) return;
        insertRow(*this, change, address, "user banned");
        addIfAbsent(change.cache, address);
        banned = true;
      },
      [&](const Error& e) {
        if (e.number() != errors::kDuplicateRow) return;
        tellDuplicate(*this, "Account already banned.");
        platform::skipOnError([&] { addIfAbsent(change.cache, address); });
      });
  return banned;
}

}  // namespace tollgate
