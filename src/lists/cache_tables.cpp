// Filling the list caches: the contact lists from the contacts database and
// the senders of held mail from the Quarantined folder. Every step, and
// every row within a step, is skipped when it fails, so a duplicate key, an
// empty key or a database failure costs only that row or that step.
#include <functional>
#include <string>
#include <vector>

#include "addin/tollgate_main.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tollgate {

using platform::Error;
using platform::skipOnError;
namespace errors = platform::errors;

namespace {

// Buckets of each cache, sized for the lists a user keeps.
constexpr std::int32_t kApprovedBuckets = 2000;
constexpr std::int32_t kBannedBuckets = 2000;
constexpr std::int32_t kPendingBuckets = 2000;
constexpr std::int32_t kMailingListBuckets = 1000;

// Start-up creates the caches; before that a fill has nowhere to go.
CHashTable& cache(const std::unique_ptr<CHashTable>& table) {
  if (!table) throw Error(errors::kObjectNotSet, "Object variable or With block variable not set");
  return *table;
}

platform::Connection& database(TollgateMain& tg) { return *tg.getDatabaseConnection(); }

// Hands the email of every row of `table` to `handle`, in the order the
// rows were added (banned words are matched in that order); a row whose
// handling fails is skipped. Without the ORDER BY the engine may walk the
// email index instead and hand the rows over sorted.
void forEachEmail(platform::Connection& db, const char* table, const std::function<void(const std::string&)>& handle) {
  auto rows = db.Execute(std::string("SELECT email FROM ") + table + " ORDER BY rowid");
  if (!rows->Bof() && !rows->Eof()) {
    rows->MoveFirst();
    for (; !rows->Bof() && !rows->Eof(); rows->MoveNext()) skipOnError([&] { handle(rows->Field("email").toText()); });
  }
  rows->Close();
}

// The word list a banned entry's first character marks it for; nothing for
// an address or domain.
std::vector<std::string>* bannedWordList(ListCaches& caches, const std::string& entry) {
  switch (entry.empty() ? '\0' : entry.front()) {
    case '#':
      return &caches.colBannedInAddress;
    case '$':
      return &caches.colBannedInName;
    case '^':
      return &caches.colBannedInAddressOrName;
    case '!':
      return &caches.colBannedAnywhere;
    default:
      return nullptr;
  }
}

void addBannedEntry(TollgateMain& tg, const std::string& entry) {
  if (auto* words = bannedWordList(tg, entry))
    words->push_back(entry.substr(1));
  else
    cache(tg.oBanned).Add(entry, "+");
}

struct HeldSender {
  std::string address;
  std::string name;
};

// The trimmed address and name of a held message's sender address entry;
// throws for an item without one.
HeldSender heldSenderOf(const std::shared_ptr<platform::Item>& item) {
  const CMailItem mail(item);
  return {platform::trimSpaces(mail.senderEntryAddress()), platform::trimSpaces(mail.senderEntryName())};
}

void addPendingSender(TollgateMain& tg, const HeldSender& sender) {
  auto& pending = cache(tg.pendingChallenges);
  if (!pending.Exists(sender.address)) pending.Add(sender.address, sender.name);
}

// The first held message of a sender gives the name.
void addHeldSenders(TollgateMain& tg) {
  auto items = CMailFolder(tg.Quarantined).items();
  const int count = items->Count();
  for (int position = 1; position <= count; ++position)
    skipOnError([&] { addPendingSender(tg, heldSenderOf(items->At(position))); });
}

}  // namespace

void TollgateMain::cacheTables() {
  listsDataVersion_ = databaseVersion();
  // Sizing empties a table and keeps its slot settings.
  skipOnError([&] { cache(pendingChallenges).SetSize(kPendingBuckets); });
  skipOnError([&] { cache(oApproved).SetSize(kApprovedBuckets); });
  skipOnError([&] { cache(oBanned).SetSize(kBannedBuckets); });
  ClearBannedWords();
  skipOnError([&] { cache(oMailingLists).SetSize(kMailingListBuckets); });

  skipOnError([&] { addHeldSenders(*this); });
  skipOnError([&] {
    forEachEmail(database(*this), "TAPPROVED", [&](const std::string& email) { cache(oApproved).Add(email, "+"); });
  });
  skipOnError([&] {
    forEachEmail(database(*this), "TBANNED", [&](const std::string& email) { addBannedEntry(*this, email); });
  });
  skipOnError([&] {
    forEachEmail(database(*this), "TGROUP", [&](const std::string& email) { cache(oMailingLists).Add(email, "+"); });
  });
}

void TollgateMain::ClearBannedWords() {
  colBannedInAddress.clear();
  colBannedInName.clear();
  colBannedInAddressOrName.clear();
  colBannedAnywhere.clear();
}

// Stricter than the fill of cacheTables: senders without a display name
// are left out, and the last held message of a sender gives the name.
void TollgateMain::rebuildPendingChallenges() {
  skipOnError([&] { cache(pendingChallenges).RemoveAll(); });
  skipOnError([&] {
    auto items = CMailFolder(Quarantined).items();
    for (int position = items->Count(); position >= 1; --position) {
      skipOnError([&] {
        auto item = items->At(position);
        if (!item) return;
        const auto sender = heldSenderOf(item);
        if (!sender.address.empty() && !sender.name.empty()) addPendingSender(*this, sender);
      });
    }
  });
}

}  // namespace tollgate
