// Folder and collection handles of the IMAP store.
#include <algorithm>

#include "platform/error.h"
#include "platform/filter.h"
#include "platform/imap/imap_core.h"
#include "platform/text.h"

namespace tollgate::platform::imap {

namespace {


class ImapItems final : public ItemCollection {
 public:
  ImapItems(ImapCore& core, std::shared_ptr<FetchBatch> batch) : core_(core), batch_(std::move(batch)) {}

  int Count() override { return static_cast<int>(batch_->uids.size()); }

  std::shared_ptr<Item> At(int position) override {
    // Positions are 1-based, as in the object model: 1..Count(), so 0 is out of range.
    if (position < 1 || position > Count()) throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
    // The record is shared with every live handle of this message and takes its content from the
    // batch's prefetched messages on first use.
    auto record = core_.recordFor(batch_, batch_->uids[position - 1]);
    // Moved or deleted since the collection was taken.
    if (record->removed || record->folder != batch_->folder) return nullptr;
    return store_common::storedItem(core_, record);
  }

  std::shared_ptr<ItemCollection> Restrict(const std::string& filter) override {
    auto parsed = ItemFilter::parse(filter);
    std::vector<std::uint32_t> kept;
    if (parsed.field == ItemFilter::Field::UnRead) {
      // One search on the server; changes not yet saved on live items count.
      std::uint32_t validity = 0;
      // Uses liveRecord rather than recordFor below, so no record is made and nothing is fetched
      // for messages that have no live handle.
      auto unseen = core_.search(batch_->folder, ImapConnection::Search::Unseen, validity);
      // A changed UIDVALIDITY means the server's UIDs no longer name this batch's messages; with
      // the list emptied, only unsaved live changes can mark a message unread.
      if (validity != batch_->validity) unseen.clear();
      for (auto uid : batch_->uids) {
        auto live = core_.liveRecord(ImapCore::entryIdOf(batch_->folder, batch_->validity, uid));
        if (live && (live->removed || live->folder != batch_->folder)) continue;
        // A live record's own unread value wins over the server's \Seen; binary_search needs the
        // UIDs from search() in ascending order.
        bool unread = live && live->unread ? *live->unread : std::binary_search(unseen.begin(), unseen.end(), uid);
        if (unread == parsed.flag) kept.push_back(uid);
      }
    } else {
      for (auto uid : batch_->uids) {
        // Any other field needs the message content: core_.parsed() fetches it, together with the
        // next messages of the batch.
        auto record = core_.recordFor(batch_, uid);
        if (record->removed || record->folder != batch_->folder) continue;
        try {
          if (parsed.matchesText(store_common::filterText(parsed, core_.parsed(*record)))) kept.push_back(uid);
        } catch (const Error&) {
          // unreadable or gone: matches nothing
        }
      }
    }
    // The kept UIDs stay in the collection's order, under the collection's UIDVALIDITY rather than
    // the one just searched.
    return std::make_shared<ImapItems>(core_, core_.batchOf(batch_->folder, std::move(kept), batch_->validity));
  }

  Event<std::shared_ptr<Item>>& ItemAdd() override { return core_.itemAdd(batch_->folder); }

 private:
  ImapCore& core_;
  std::shared_ptr<FetchBatch> batch_;
};

void checkFolderName(const std::string& name, char delimiter) {
  // Rejects empty names, the hierarchy delimiter, the LIST wildcards * and %, quote, backslash and
  // control characters; with '.' as delimiter, "Quarantined" passes and "a.b" throws.
  bool valid = !name.empty() && std::none_of(name.begin(), name.end(), [&](char c) {
    return c == delimiter || c == '*' || c == '%' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (!valid) throw Error(errors::kInvalidProcedureCall, "Invalid folder name \"" + name + "\"");
}

class ImapFolder final : public MailFolder {
 public:
  ImapFolder(ImapCore& core, std::string fullName) : core_(core), fullName_(std::move(fullName)) {}

  const std::string& fullName() const { return fullName_; }

  std::string Name() override {
    if (fullName_ == "INBOX") return "Inbox";
    if (fullName_ == core_.defaultFolderName(olFolderDeletedItems)) return "Deleted Items";
    if (fullName_ == core_.defaultFolderName(olFolderSentMail)) return "Sent Items";
    if (fullName_ == core_.defaultFolderName(olFolderOutbox)) return "Outbox";
    auto delimiter = core_.delimiter();
    // When there is no delimiter, rfind gives npos and npos + 1 wraps to 0, so the whole name is
    // returned; "INBOX.Quarantined" gives "Quarantined".
    return fullName_.substr(fullName_.rfind(delimiter) + 1);
  }
  std::string EntryID() override { return "imap:" + fullName_; }
  std::shared_ptr<ItemCollection> Items() override {
    std::uint32_t validity = 0;
    // Each call runs a fresh search, so the collection is a snapshot taken at that moment.
    auto uids = core_.search(fullName_, ImapConnection::Search::All, validity);
    return std::make_shared<ImapItems>(core_, core_.batchOf(fullName_, std::move(uids), validity));
  }
  std::shared_ptr<MailFolder> Subfolder(const std::string& name) override {
    for (auto& child : children())
      if (equalsIgnoreCase(child.substr(child.rfind(core_.delimiter()) + 1), name)) return imapFolder(core_, child);
    throw Error(errors::kMailStore, "The folder \"" + Name() + "\" has no subfolder \"" + name + "\"");
  }
  std::vector<std::shared_ptr<MailFolder>> Subfolders() override {
    std::vector<std::shared_ptr<MailFolder>> out;
    for (auto& child : children()) out.push_back(imapFolder(core_, child));
    return out;
  }
  std::shared_ptr<MailFolder> AddFolder(const std::string& name) override {
    auto delimiter = core_.delimiter();
    checkFolderName(name, delimiter);
    // The duplicate check ignores case, so "quarantined" is refused when "Quarantined" exists,
    // before any CREATE is sent.
    for (auto& child : children())
      if (equalsIgnoreCase(child.substr(child.rfind(delimiter) + 1), name))
        throw Error(errors::kMailStore, "The folder \"" + name + "\" exists already");
    auto child = fullName_ + delimiter + name;
    core_.imap().create(child);
    return imapFolder(core_, child);
  }

 private:
  // Full names of the direct subfolders; the default folders are not the
  // Inbox's subfolders even where the server keeps them below it.
  std::vector<std::string> children() {
    auto delimiter = core_.delimiter();
    std::vector<std::string> out;
    // The % wildcard matches a single hierarchy level, so only direct children are listed.
    for (auto& mailbox : core_.imap().list("", fullName_ + delimiter + "%")) {
      // Names the server lists but that cannot be selected are skipped.
      if (std::find(mailbox.flags.begin(), mailbox.flags.end(), "\\Noselect") != mailbox.flags.end()) continue;
      if (fullName_ == "INBOX" && core_.isDefaultFolderName(mailbox.name)) continue;
      out.push_back(mailbox.name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  ImapCore& core_;
  std::string fullName_;
};

}  // namespace

std::shared_ptr<MailFolder> imapFolder(ImapCore& core, std::string fullName) {
  return std::make_shared<ImapFolder>(core, std::move(fullName));
}

std::string imapFolderName(MailFolder& folder) {
  // A folder of another store fails the cast and is refused.
  auto* imap = dynamic_cast<ImapFolder*>(&folder);
  if (!imap) throw Error(errors::kInvalidProcedureCall, "The folder \"" + folder.Name() + "\" is not a folder of this IMAP account");
  return imap->fullName();
}

}  // namespace tollgate::platform::imap
