// dlgTGOptions, Address book frame: the import of the default contacts
// folder, its subfolders first, into the Approved list.
#include <cstdio>

#include "challenge/challenge_layer.h"
#include "lists/contact_lists.h"
#include "options/options_dialog.h"
#include "platform/text.h"

namespace tollgate {
namespace {

// Addresses of 5 characters or fewer are skipped uncounted.
constexpr std::size_t kShortestAddress = 6;

struct ImportCounts {
  int imported = 0;
  int noAddress = 0;  // items that are not contacts
  int failed = 0;     // items that could not be read
};

std::string fourDigits(int count) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", count);
  return text;
}

std::string summaryOf(const ImportCounts& counts) {
  return fourDigits(counts.imported) + " - contacts imported.\r\n" + fourDigits(counts.noAddress) +
         " - contacts have no email address\r\n" + fourDigits(counts.failed) + " - contacts failed\r\n";
}

// The Approved list reads a leading "@" as a whole domain: a contact whose
// address field holds "@example.org", or anything else that is not one
// mailbox, must not approve more than that contact.
bool isMailboxAddress(const std::string& address) {
  const auto at = address.find('@');
  return address.size() >= kShortestAddress && at != std::string::npos && at > 0 && at + 1 < address.size() &&
         address.find('@', at + 1) == std::string::npos && address.find_first_of(" \t\r\n") == std::string::npos;
}

// Names the import stores hold no apostrophe ("*" stands in its place), as
// in the lists earlier releases wrote; an empty name is stored as "?".
std::string storedName(const std::string& name) {
  const auto cleaned = platform::strReplaceAll(name, "'", "*");
  return cleaned.empty() ? "?" : cleaned;
}

enum class Outcome { Imported, NotContact, Failed, Skipped };

// An item that cannot be read counts as failed, like one the collection
// yields as nothing, and the import goes on with the next.
Outcome importItem(dlgTGOptions& dialog, platform::ItemCollection& items, int position) {
  std::string address, name;
  bool found = false, isContact = false;
  const bool read = platform::skipOnError([&] {
    auto item = items.At(position);
    found = item != nullptr;
    if (!found) return;
    isContact = item->Class() == platform::olContact;
    if (!isContact) return;
    auto contact = std::dynamic_pointer_cast<platform::ContactItem>(item);
    if (!contact) throw platform::Error(platform::errors::kTypeMismatch, "Type mismatch");
    address = platform::trimSpaces(contact->Email1Address());
    name = contact->FullName();
  });
  if (!read || !found) return Outcome::Failed;
  if (!isContact) return Outcome::NotContact;
  // The person's own card is in most address books; approving it would let
  // mail forged in their name pass.
  if (!isMailboxAddress(address) || dialog.owner.isOwnAddress(address)) return Outcome::Skipped;
  return dialog.approveSenderEx(address, name.empty() ? "(name?)" : name) ? Outcome::Imported : Outcome::Skipped;
}

std::shared_ptr<platform::MailFolder> defaultContactsFolder(ChallengeLayer& owner) {
  if (!owner.oApp) return nullptr;
  auto ns = owner.oApp->GetNamespace("MAPI");
  return ns ? ns->GetDefaultFolder(platform::olFolderContacts) : nullptr;
}

}  // namespace

void dlgTGOptions::btnImportContacts_Click() {
  platform::withErrorExit(
      [&] {
        if (auto folder = defaultContactsFolder(owner)) importContacts(folder);
      },
      [&](const platform::Error& e) { owner.reportError(e); });
  populateListWithActive();
}

bool dlgTGOptions::importContacts(const std::shared_ptr<platform::MailFolder>& folder) {
  ImportCounts counts;
  for (const auto& subfolder : folder->Subfolders()) importContacts(subfolder);
  auto items = folder->Items();
  const int count = items->Count();
  for (int position = 1; position <= count; ++position) {
    switch (importItem(*this, *items, position)) {
      case Outcome::Imported:
        ++counts.imported;
        break;
      case Outcome::NotContact:
        ++counts.noAddress;
        break;
      case Outcome::Failed:
        ++counts.failed;
        break;
      case Outcome::Skipped:
        break;
    }
  }
  ui().msgBox(summaryOf(counts), platform::mb::kOkOnly, "Import [ " + folder->Name() + " ] summary");
  return true;
}

// Both questions come before any change, and the address leaves the Banned
// and Bulk lists only once the Approved list holds it: a No to the second
// question, or a refused insert, leaves every list as it was.
bool dlgTGOptions::approveSenderEx(const std::string& address, const std::string& name) {
  if (!dbConnection) {
    ui().msgBox("Approve sender failed.", platform::mb::kOkOnly);
    return false;
  }
  if (address.empty()) return false;
  bool approved = false;
  platform::withErrorExit(
      [&] {
        const bool banned = getEmailAndDescription("Banned", address);
        if (banned && ui().msgBox("Sender [ " + address + " ] is a banned sender. Change status to approved?",
                                  platform::mb::kYesNo) != platform::answer::kYes)
          return;
        const bool bulk = getEmailAndDescription("Bulk", address);
        if (bulk && ui().msgBox("Sender [ " + address + " ] is a builk sender. Change status to approved?",
                                platform::mb::kYesNo) != platform::answer::kYes)
          return;
        auto& lists = owner.lists();
        lists.insert(ContactList::kApproved, address, storedName(name));
        if (banned) lists.remove(ContactList::kBanned, address);
        if (bulk) lists.remove(ContactList::kBulk, address);
        approved = true;
      },
      [&](const platform::Error&) { ui().msgBox("Approve sender failed.", platform::mb::kOkOnly); });
  return approved;
}

}  // namespace tollgate
