// The caches of the contact lists, filled from the contacts database, and
// the senders with held mail, taken from the Quarantined folder. Every
// step, and every row within a step, is skipped when it fails, so a
// duplicate key, an empty key or a database failure costs only that row or
// that step. This is the one place that changes the held senders.
#include <functional>
#include <string>
#include <vector>

#include "lists/contact_lists.h"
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
CHashTable& created(const std::unique_ptr<CHashTable>& table) {
  if (!table) throw Error(errors::kObjectNotSet, "Object variable or With block variable not set");
  return *table;
}

std::unique_ptr<CHashTable> caseIgnoringTable() {
  auto table = std::make_unique<CHashTable>();
  table->setIgnoreCase(true);
  return table;
}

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
std::optional<BannedIn> bannedWordPlace(const std::string& entry) {
  switch (entry.empty() ? '\0' : entry.front()) {
    case '#':
      return BannedIn::kAddress;
    case '$':
      return BannedIn::kName;
    case '^':
      return BannedIn::kAddressOrName;
    case '!':
      return BannedIn::kAnywhere;
    default:
      return std::nullopt;
  }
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

}  // namespace

void ContactLists::createCaches() {
  approved_ = caseIgnoringTable();
  banned_ = caseIgnoringTable();
  bulk_ = caseIgnoringTable();
  held_ = caseIgnoringTable();
}

void ContactLists::releaseCaches() {
  for (auto* table : {&approved_, &banned_, &bulk_})
    skipOnError([&] {
      if (*table) (*table)->RemoveAll();
    });
  clearBannedWords();
  approved_.reset();
  banned_.reset();
  held_.reset();
  bulk_.reset();
}

void ContactLists::addBannedEntry(const std::string& entry) {
  if (auto place = bannedWordPlace(entry))
    bannedWords(*place).push_back(entry.substr(1));
  else
    created(banned_).Add(entry, "+");
}

// The first held message of a sender gives the name.
void ContactLists::addHeldSenders(const std::shared_ptr<platform::MailFolder>& quarantined) {
  // A command that changes the lists without a host has no held mail to read.
  if (!quarantined) return;
  auto items = CMailFolder(quarantined).items();
  const int count = items->Count();
  for (int position = 1; position <= count; ++position)
    skipOnError([&] {
      const auto sender = heldSenderOf(items->At(position));
      auto& held = created(held_);
      if (!held.Exists(sender.address)) held.Add(sender.address, sender.name);
    });
}

void ContactLists::fill(const std::shared_ptr<platform::MailFolder>& quarantined) {
  dataVersion_ = databaseVersion();
  // Sizing empties a table and keeps its slot settings.
  skipOnError([&] { created(held_).SetSize(kPendingBuckets); });
  skipOnError([&] { created(approved_).SetSize(kApprovedBuckets); });
  skipOnError([&] { created(banned_).SetSize(kBannedBuckets); });
  clearBannedWords();
  skipOnError([&] { created(bulk_).SetSize(kMailingListBuckets); });

  skipOnError([&] { addHeldSenders(quarantined); });
  skipOnError([&] {
    forEachEmail(database(), "TAPPROVED", [&](const std::string& email) { created(approved_).Add(email, "+"); });
  });
  skipOnError([&] { forEachEmail(database(), "TBANNED", [&](const std::string& email) { addBannedEntry(email); }); });
  skipOnError([&] {
    forEachEmail(database(), "TGROUP", [&](const std::string& email) { created(bulk_).Add(email, "+"); });
  });
}

void ContactLists::clearBannedWords() {
  for (auto& words : bannedWords_) words.clear();
}

void ContactLists::hold(const std::string& address, const std::string& name) {
  if (held_ && !held_->Exists(address)) skipOnError([&] { held_->Add(address, name); });
}

void ContactLists::forget(const std::string& address) {
  if (held_ && held_->Exists(address)) skipOnError([&] { held_->Remove(address); });
}

std::optional<std::string> ContactLists::nameOf(const std::string& address) const {
  if (!held_ || !held_->Exists(address)) return std::nullopt;
  std::string name;
  skipOnError([&] { name = held_->Item(address).toText(); });
  return name;
}

// Stricter than the fill: senders without a display name are left out, and
// the last held message of a sender gives the name.
void ContactLists::refill(const std::shared_ptr<platform::MailFolder>& quarantined) {
  skipOnError([&] { created(held_).RemoveAll(); });
  skipOnError([&] {
    auto items = CMailFolder(quarantined).items();
    for (int position = items->Count(); position >= 1; --position) {
      skipOnError([&] {
        auto item = items->At(position);
        if (!item) return;
        const auto sender = heldSenderOf(item);
        if (!sender.address.empty() && !sender.name.empty()) hold(sender.address, sender.name);
      });
    }
  });
}

CHashTable* ContactLists::cache(ContactList list) { return cacheOf(list).get(); }

void ContactLists::setCache(ContactList list, std::unique_ptr<CHashTable> table) { cacheOf(list) = std::move(table); }

std::vector<std::string>& ContactLists::bannedWords(BannedIn where) { return bannedWords_[static_cast<int>(where)]; }

std::unique_ptr<CHashTable>& ContactLists::cacheOf(ContactList list) {
  switch (list) {
    case ContactList::kApproved:
      return approved_;
    case ContactList::kBanned:
      return banned_;
    case ContactList::kBulk:
      break;
  }
  return bulk_;
}

const std::unique_ptr<CHashTable>& ContactLists::cacheOf(ContactList list) const {
  return const_cast<ContactLists*>(this)->cacheOf(list);
}

}  // namespace tollgate
