// Folder and collection handles of the Maildir store, and the contacts
// folder over a vCard tree.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.h"
#include "platform/filter.h"
#include "platform/maildir/store_core.h"
#include "platform/maildir/vcard.h"
#include "platform/posix_io.h"
#include "platform/text.h"

namespace tollgate::platform::maildir {

namespace {

// The names the mail client gives the default folders.
std::string displayNameOf(const std::string& folderName) {
  // The root folder has the empty name and is the Inbox. A name not listed below shows its last
  // Maildir++ part: ".Parent.Name" gives "Name". A name with no '.' shows whole, since rfind gives
  // npos and npos + 1 wraps to 0.
  if (folderName.empty()) return "Inbox";
  if (folderName == ".Trash") return "Deleted Items";
  if (folderName == ".Outbox") return "Outbox";
  if (folderName == ".Sent") return "Sent Items";
  return folderName.substr(folderName.rfind('.') + 1);
}

// Only top-level names count, so ".Parent.Trash" is an ordinary folder. This is used to keep the
// defaults out of the Inbox's subfolders and to refuse creating them a second time.
bool isDefaultFolder(const std::string& folderName) {
  return folderName == ".Trash" || folderName == ".Outbox" || folderName == ".Sent";
}

// A '.' would make the name a deeper Maildir++ level than the one children() lists, and a '/'
// would leave the root. Control characters are refused too, and so is an empty name.
void checkFolderName(const std::string& name) {
  bool valid = !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    return c == '.' || c == '/' || static_cast<unsigned char>(c) < 0x20;
  });
  if (!valid) throw Error(errors::kInvalidProcedureCall, "Invalid folder name \"" + name + "\"");
}

// The names in a directory, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& dir) {
  // Errors from the iterator are collected in `ec` and reported after the loop. Sorting by byte
  // value gives folders and contacts the same order on every listing.
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  if (ec) throw Error(errors::kPathNotFound, "Cannot list the folder " + dir.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

// A snapshot of one folder's files, taken by Items(). Positions are 1-based as in the client's
// model, while files_ and the read-ahead count from 0.
class MaildirItems final : public ItemCollection {
 public:
  MaildirItems(StoreCore& core, std::filesystem::path dir, std::vector<MessageFile> files)
      : core_(core), dir_(std::move(dir)), files_(std::move(files)) {}

  int Count() override { return static_cast<int>(files_.size()); }

  std::shared_ptr<Item> At(int position) override {
    if (position < 1 || position > Count()) throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
    auto record = core_.recordFor(dir_, files_[position - 1]);
    // The read-ahead is told where the caller is before the item is built. That way, when this
    // message's content is parsed, take() finds it at the followed position.
    if (following_) following_->at(static_cast<std::size_t>(position - 1));
    // Moved or deleted since the collection was taken.
    if (record->removed || record->folderDir != dir_ || !core_.relocate(*record)) return nullptr;
    return store_common::storedItem(core_, record);
  }

  // This filters the snapshot, not a fresh listing. A file whose live record says it was removed
  // or now lies in another folder is dropped. The new collection follows no read-ahead until
  // ReadAhead() is called on it.
  std::shared_ptr<ItemCollection> Restrict(const std::string& filter) override {
    auto parsed = ItemFilter::parse(filter);
    std::vector<MessageFile> kept;
    for (auto& file : files_) {
      auto live = core_.liveRecord(uniqueOf(file.name));
      if (live && (live->removed || live->folderDir != dir_)) continue;
      if (matches(parsed, file, live.get())) kept.push_back(file);
    }
    return std::make_shared<MaildirItems>(core_, dir_, std::move(kept));
  }

  Event<std::shared_ptr<Item>>& ItemAdd() override { return core_.itemAdd(dir_); }

  // follow() forgets any list followed before, so parses made ahead serve only the collection that
  // called this last. They stop when following_ is released with this collection.
  void ReadAhead() override { following_ = core_.readAhead().follow(dir_, files_); }

 private:
  // A live record holds unsaved changes, so it is asked first. Files without one are judged from
  // disk.
  bool matches(const ItemFilter& filter, const MessageFile& file, MessageRecord* live) {
    if (filter.field == ItemFilter::Field::UnRead) {
      // The file name tells; a change not yet saved on a live item counts.
      bool unread = live && live->unread ? *live->unread : isUnread(file);
      return unread == filter.flag;
    }
    try {
      // Without a live record only the headers are read, at most parseLimit bytes, which is enough
      // for the text fields a filter names.
      auto value = live ? store_common::filterText(filter, core_.parsed(*live))
                        : store_common::filterText(filter, store_common::readMessage(file.pathIn(dir_), core_.options().parseLimit, store_common::ReadDepth::Headers));
      return filter.matchesText(value);
    } catch (const Error&) {
      return false;  // unreadable or gone: matches nothing
    }
  }

  StoreCore& core_;
  std::filesystem::path dir_;
  std::vector<MessageFile> files_;
  std::shared_ptr<ReadAhead::Following> following_;
};

// folderName_ is the Maildir++ name, "" for the Inbox. dir() asks the core each time, so the
// handle holds no path of its own.
class MaildirFolder final : public MailFolder {
 public:
  MaildirFolder(StoreCore& core, std::string folderName) : core_(core), folderName_(std::move(folderName)) {}

  std::filesystem::path dir() const { return core_.dirOf(folderName_); }

  std::string Name() override { return displayNameOf(folderName_); }
  std::string EntryID() override { return "maildir:" + (folderName_.empty() ? std::string("INBOX") : folderName_); }
  std::shared_ptr<ItemCollection> Items() override {
    core_.settleMoves();  // the files are where their records say
    return std::make_shared<MaildirItems>(core_, dir(), listMessages(dir()));
  }
  std::shared_ptr<MailFolder> Subfolder(const std::string& name) override {
    // Matching is on display names, ignoring case. The first match in sorted order wins.
    for (auto& child : children())
      if (equalsIgnoreCase(displayNameOf(child), name)) return maildirFolder(core_, child);
    throw Error(errors::kMailStore, "The folder \"" + Name() + "\" has no subfolder \"" + name + "\"");
  }
  std::vector<std::shared_ptr<MailFolder>> Subfolders() override {
    std::vector<std::shared_ptr<MailFolder>> out;
    for (auto& child : children()) out.push_back(maildirFolder(core_, child));
    return out;
  }
  std::shared_ptr<MailFolder> AddFolder(const std::string& name) override {
    checkFolderName(name);
    for (auto& child : children())
      if (equalsIgnoreCase(displayNameOf(child), name))
        throw Error(errors::kMailStore, "The folder \"" + name + "\" exists already");
    auto child = folderName_ + "." + name;
    // The loop above misses the defaults, because children() hides them below the Inbox. For
    // example, "Trash" made at the Inbox gives ".Trash", which this check refuses.
    if (isDefaultFolder(child)) throw Error(errors::kMailStore, "The folder \"" + name + "\" exists already");
    auto dir = core_.dirOf(child);
    createMaildir(dir);
    // Maildir++ marks a folder with this empty file.
    UniqueFd marker(::open((dir / "maildirfolder").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    return maildirFolder(core_, child);
  }

 private:
  // Maildir++ names of the direct subfolders: ".Name" below the Inbox,
  // ".Parent.Name" below ".Parent". The default folders are not the
  // Inbox's subfolders.
  std::vector<std::string> children() {
    // For ".Parent" the prefix is ".Parent.": ".Parent.Name" is kept, ".Parent.Name.Deep" is
    // skipped as a grandchild, and ".Parent" itself is too short. For the Inbox the prefix is ".",
    // so cur, new and tmp never match. Dot entries that are not Maildirs are dropped by the last
    // check.
    auto prefix = folderName_ + ".";
    std::vector<std::string> out;
    for (auto& entry : entriesOf(core_.options().root)) {
      if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) continue;
      if (entry.find('.', prefix.size()) != std::string::npos) continue;
      if (folderName_.empty() && isDefaultFolder(entry)) continue;
      if (isMaildir(core_.dirOf(entry))) out.push_back(entry);
    }
    return out;
  }

  StoreCore& core_;
  std::string folderName_;
};

// One card of the contacts tree.
class VCardItem final : public ContactItem {
 public:
  VCardItem(std::string entryId, std::filesystem::path file, Card card)
      : entryId_(std::move(entryId)), file_(std::move(file)), card_(std::move(card)) {}

  // A group card is a distribution list. Every other card is a contact.
  int Class() override { return card_.group ? olDistributionList : olContact; }
  std::string EntryID() override { return entryId_; }
  std::string Subject() override { return card_.fullName; }
  // The card files are only read. Move and Delete throw, Save does nothing and Saved is always
  // true.
  std::shared_ptr<Item> Move(MailFolder&) override { throw readOnly(); }
  void Delete() override { throw readOnly(); }
  void Save() override {}
  bool Saved() override { return true; }
  std::string Email1Address() override { return card_.email; }
  std::string FullName() override { return card_.fullName; }

 private:
  Error readOnly() { return Error(errors::kMailStore, "The contact file " + file_.string() + " cannot be changed here"); }

  std::string entryId_;
  std::filesystem::path file_;
  Card card_;
};

// A file of several cards gives one entry per card. An unreadable file gives a single entry
// without a card.
struct ContactEntry {
  std::filesystem::path file;
  std::string entryId;
  std::optional<Card> card;  // nothing when the file could not be read
};

class ContactItems final : public ItemCollection {
 public:
  ContactItems(StoreCore& core, std::vector<ContactEntry> entries) : core_(core), entries_(std::move(entries)) {}

  int Count() override { return static_cast<int>(entries_.size()); }
  std::shared_ptr<Item> At(int position) override {
    if (position < 1 || position > Count()) throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
    auto& entry = entries_[position - 1];
    // An unreadable file still counts in Count() but yields nothing here.
    if (!entry.card) return nullptr;
    return std::make_shared<VCardItem>(entry.entryId, entry.file, *entry.card);
  }
  // Contacts are read items with no To and no sender.
  std::shared_ptr<ItemCollection> Restrict(const std::string& filter) override {
    auto parsed = ItemFilter::parse(filter);
    // "[UnRead] = false" keeps every contact and "[UnRead] = true" none. A text filter keeps all
    // of them or none, depending on whether it matches "".
    bool all = parsed.field == ItemFilter::Field::UnRead ? !parsed.flag : parsed.matchesText("");
    return std::make_shared<ContactItems>(core_, all ? entries_ : std::vector<ContactEntry>{});
  }
  Event<std::shared_ptr<Item>>& ItemAdd() override { return core_.contactsItemAdd(); }

 private:
  StoreCore& core_;
  std::vector<ContactEntry> entries_;
};

// The extension after the last '.', ignoring case: "a.vcf" and "b.VCard" pass. "vcf" (no dot) and
// "x." (empty extension) do not.
bool isCardFile(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  auto extension = toUpperAscii(name.substr(dot + 1));
  return extension == "VCF" || extension == "VCARD";
}

class ContactsFolder final : public MailFolder {
 public:
  ContactsFolder(StoreCore& core, std::filesystem::path dir, std::string name)
      : core_(core), dir_(std::move(dir)), name_(std::move(name)) {}

  std::string Name() override { return name_; }
  // Relative to the contacts root, so the root itself gives "contacts:." because the lexically
  // relative form of a path to itself is ".".
  std::string EntryID() override { return "contacts:" + relative(dir_); }
  std::shared_ptr<ItemCollection> Items() override {
    std::vector<ContactEntry> entries;
    for (auto& name : entriesOf(dir_)) {
      auto file = dir_ / name;
      std::error_code ec;
      // A link is not followed: the tree is what lies in the folder itself.
      if (name[0] == '.' || !isCardFile(name) || !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)))
        continue;
      try {
        auto cards = readCards(file);
        for (std::size_t i = 0; i < cards.size(); ++i)
          entries.push_back({file, "vcard:" + relative(file) + (i ? "#" + std::to_string(i) : ""), cards[i]});
      } catch (const Error&) {
        // Cards are pushed only after readCards returns, so a failing file adds exactly this one
        // entry.
        entries.push_back({file, "vcard:" + relative(file), std::nullopt});
      }
    }
    return std::make_shared<ContactItems>(core_, std::move(entries));
  }
  std::shared_ptr<MailFolder> Subfolder(const std::string& name) override {
    for (auto& child : subdirectories())
      if (equalsIgnoreCase(child, name)) return contactsFolder(core_, dir_ / child, child);
    throw Error(errors::kMailStore, "The folder \"" + name_ + "\" has no subfolder \"" + name + "\"");
  }
  std::vector<std::shared_ptr<MailFolder>> Subfolders() override {
    std::vector<std::shared_ptr<MailFolder>> out;
    for (auto& child : subdirectories()) out.push_back(contactsFolder(core_, dir_ / child, child));
    return out;
  }
  // checkFolderName also refuses '.' here. subdirectories() lists only real directories, so an
  // entry of the same name that is a file or a link is not caught above, and mkdir then fails with
  // EEXIST.
  std::shared_ptr<MailFolder> AddFolder(const std::string& name) override {
    checkFolderName(name);
    for (auto& child : subdirectories())
      if (equalsIgnoreCase(child, name)) throw Error(errors::kMailStore, "The folder \"" + name + "\" exists already");
    auto dir = dir_ / name;
    if (::mkdir(dir.c_str(), 0700) != 0)
      throw Error(errors::kMailStore, failure("Cannot create the folder", dir.string(), errno));
    return contactsFolder(core_, dir, name);
  }

 private:
  std::string relative(const std::filesystem::path& path) const {
    // generic_string joins the parts with '/', which is the form the entry IDs use.
    return path.lexically_relative(core_.options().contacts).generic_string();
  }
  std::vector<std::string> subdirectories() {
    std::vector<std::string> out;
    for (auto& name : entriesOf(dir_)) {
      std::error_code ec;
      // A linked directory may lead back up the tree and round for ever.
      if (name[0] != '.' && std::filesystem::is_directory(std::filesystem::symlink_status(dir_ / name, ec)))
        out.push_back(name);
    }
    return out;
  }

  StoreCore& core_;
  std::filesystem::path dir_;
  std::string name_;
};

}  // namespace

std::shared_ptr<MailFolder> maildirFolder(StoreCore& core, std::string folderName) {
  return std::make_shared<MaildirFolder>(core, std::move(folderName));
}

std::shared_ptr<MailFolder> contactsFolder(StoreCore& core, std::filesystem::path dir, std::string name) {
  return std::make_shared<ContactsFolder>(core, std::move(dir), std::move(name));
}

// Only Maildir folders have a Maildir directory. A contacts folder, or a folder of another store,
// throws here.
std::filesystem::path maildirOf(MailFolder& folder) {
  auto* maildir = dynamic_cast<MaildirFolder*>(&folder);
  if (!maildir) throw Error(errors::kInvalidProcedureCall, "The folder \"" + folder.Name() + "\" is not a mail folder of this store");
  return maildir->dir();
}

}  // namespace tollgate::platform::maildir
