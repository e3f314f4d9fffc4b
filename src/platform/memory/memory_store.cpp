/*
 * An in-memory mail store. A tree of folder nodes holds shared item records. Handle objects
 * (application, name space, folders, item collections, items, user properties) all refer back to
 * the store and are made anew on each request. Most handle calls first pass through
 * `MemoryStore::check`, which throws any injected fault, either by operation name or after a
 * countdown of calls. Each record keeps current and stored data: setters mark it dirty, and Save
 * or Send copy current into stored. Moving an item into a folder posts that folder's ItemAdd event
 * to the event loop.
 */
#include "platform/memory/memory_store.h"

#include <algorithm>
#include <sstream>

#include "platform/filter.h"
#include "platform/text.h"

namespace tollgate::platform::memory {

namespace {

// Default-folder id under which the constructor registers Drafts. Save files a record that has no
// folder here.
inline constexpr int kDrafts = 16;

// Also used for the "exists already" error in AddFolder, so both kinds of failure carry
// kMailStore.
Error notFound(const std::string& what) { return Error(errors::kMailStore, what); }

// Items are handles over a shared record; every call first asks the store
// whether a fault was injected for it.
class MemoryUserProperty final : public UserProperty {
 public:
  MemoryUserProperty(MemoryStore& store, std::shared_ptr<ItemRecord> record, std::string name)
      : store_(store), record_(std::move(record)), name_(std::move(name)) {}

  // Name answers from the handle with no fault check, so it still works after the property has
  // been removed.
  std::string Name() override { return name_; }
  std::string Value() override {
    store_.check("UserProperty.Value");
    return entry().second;
  }
  // Only the current data changes here; the stored copy follows on the next Save or Send.
  void SetValue(const std::string& value) override {
    store_.check("UserProperty.SetValue");
    entry().second = value;
    record_->dirty = true;
  }

 private:
  // The property is found again by name, case-insensitively, on every call. Because of this a
  // handle survives other properties being added or removed, and throws kObjectNotSet once its own
  // property is gone.
  std::pair<std::string, std::string>& entry() {
    for (auto& p : record_->current.userProperties)
      if (equalsIgnoreCase(p.first, name_)) return p;
    throw Error(errors::kObjectNotSet, "The user property \"" + name_ + "\" was removed");
  }

  MemoryStore& store_;
  std::shared_ptr<ItemRecord> record_;
  std::string name_;
};

template <class Base>
class MemoryItemBase : public Base {
 public:
  // The handle shares ownership of the record, so a record stays alive while any handle or queued
  // ItemAdd task holds it, even after it leaves every folder.
  MemoryItemBase(MemoryStore& store, std::shared_ptr<ItemRecord> record)
      : store_(store), record_(std::move(record)) {}

  int Class() override {
    store_.check("Item.Class");
    return data().itemClass;
  }
  std::string EntryID() override {
    store_.check("Item.EntryID");
    return record_->entryId;
  }
  std::string Subject() override {
    store_.check("Item.Subject");
    return data().subject;
  }
  // The old handle shares the record, so it sees the move too. The returned handle is new and made
  // by the record's current item class.
  std::shared_ptr<Item> Move(MailFolder& target) override {
    store_.check("Item.Move");
    auto* node = nodeOf(target);
    store_.placeItem(record_, *node, true);
    return store_.handleFor(record_);
  }
  // Deleting from Deleted Items removes the item for good: it leaves the list and gets no folder,
  // and no ItemAdd is raised. Deleting from anywhere else moves it into Deleted Items and raises
  // ItemAdd there.
  void Delete() override {
    store_.check("Item.Delete");
    auto& trash = store_.node(olFolderDeletedItems);
    if (record_->folder == &trash) {
      auto& items = trash.items;
      items.erase(std::remove(items.begin(), items.end(), record_), items.end());
      record_->folder = nullptr;
      return;
    }
    store_.placeItem(record_, trash, true);
  }
  // An item made by CreateItem has no folder until its first Save, which files it in Drafts
  // without raising ItemAdd.
  void Save() override {
    store_.check("Item.Save");
    record_->stored = record_->current;
    record_->dirty = false;
    if (!record_->folder) store_.placeItem(record_, store_.node(kDrafts), false);
  }
  bool Saved() override {
    store_.check("Item.Saved");
    return !record_->dirty;
  }

 protected:
  // The getters and Restrict read the current data, so unsaved edits are visible. Only
  // `MemoryStore::stored` shows the saved copy.
  MessageData& data() { return record_->current; }
  void changed() { record_->dirty = true; }
  FolderNode* nodeOf(MailFolder& folder);

  MemoryStore& store_;
  std::shared_ptr<ItemRecord> record_;
};

class MemoryContactItem final : public MemoryItemBase<ContactItem> {
 public:
  using MemoryItemBase::MemoryItemBase;
  std::string Email1Address() override {
    store_.check("ContactItem.Email1Address");
    return data().email1Address;
  }
  std::string FullName() override {
    store_.check("ContactItem.FullName");
    return data().fullName;
  }
};

class MemoryMailItem final : public MemoryItemBase<MailItem> {
 public:
  using MemoryItemBase::MemoryItemBase;

  void SetSubject(const std::string& subject) override {
    store_.check("MailItem.SetSubject");
    data().subject = subject;
    changed();
  }
  std::optional<AddressEntry> Sender() override {
    store_.check("MailItem.Sender");
    return data().sender;
  }
  std::string SenderEmailAddress() override {
    store_.check("MailItem.SenderEmailAddress");
    // An explicit sender address wins. When it is empty and a sender entry exists, that entry's
    // address is returned; for example "" with a sender at "a@x" gives "a@x".
    if (!data().senderEmailAddress.empty() || !data().sender) return data().senderEmailAddress;
    return data().sender->address;
  }
  std::string SenderName() override {
    store_.check("MailItem.SenderName");
    if (!data().senderName.empty() || !data().sender) return data().senderName;
    return data().sender->name;
  }
  std::string To() override {
    store_.check("MailItem.To");
    return data().to;
  }
  void SetTo(const std::string& to) override {
    store_.check("MailItem.SetTo");
    // Clearing the explicit recipients makes Recipients derive them again from the new To text.
    data().to = to;
    data().recipients.clear();
    changed();
  }
  std::vector<Recipient> Recipients() override {
    store_.check("MailItem.Recipients");
    // Explicit recipients win. An empty To with none gives an empty list. "a@x; ;b@y" gives two
    // olTo recipients, each with an SMTP entry whose name and address are the trimmed text.
    if (!data().recipients.empty() || data().to.empty()) return data().recipients;
    // A composed item resolves its recipients from the To text.
    std::vector<Recipient> resolved;
    std::stringstream to(data().to);
    for (std::string part; std::getline(to, part, ';');) {
      auto address = trimSpaces(part);
      if (!address.empty()) resolved.push_back({address, {"SMTP", address, address}, olTo});
    }
    return resolved;
  }
  std::string Body() override {
    store_.check("MailItem.Body");
    return data().body;
  }
  void SetBody(const std::string& body) override {
    store_.check("MailItem.SetBody");
    data().body = body;
    changed();
  }
  std::string HTMLBody() override {
    store_.check("MailItem.HTMLBody");
    return data().htmlBody;
  }
  void SetHTMLBody(const std::string& html) override {
    store_.check("MailItem.SetHTMLBody");
    data().htmlBody = html;
    changed();
  }
  std::string TransportHeaders() override {
    store_.check("MailItem.TransportHeaders");
    return data().transportHeaders;
  }
  TimePoint ReceivedTime() override {
    store_.check("MailItem.ReceivedTime");
    return data().receivedTime;
  }
  std::string ReportPart(const std::string& contentType) override {
    store_.check("MailItem.ReportPart");
    // A missing content type gives an empty string, not an error.
    auto it = data().reportParts.find(contentType);
    return it == data().reportParts.end() ? std::string() : it->second;
  }
  bool UnRead() override {
    store_.check("MailItem.UnRead");
    return data().unread;
  }
  void SetUnRead(bool unread) override {
    store_.check("MailItem.SetUnRead");
    data().unread = unread;
    changed();
  }
  bool NoAging() override {
    store_.check("MailItem.NoAging");
    return data().noAging;
  }
  void SetNoAging(bool noAging) override {
    store_.check("MailItem.SetNoAging");
    data().noAging = noAging;
    changed();
  }
  std::optional<TimePoint> ExpiryTime() override {
    store_.check("MailItem.ExpiryTime");
    return data().expiry;
  }
  void SetExpiryTime(TimePoint expiry) override {
    store_.check("MailItem.SetExpiryTime");
    data().expiry = expiry;
    changed();
  }
  int UserPropertyCount() override {
    store_.check("MailItem.UserPropertyCount");
    return static_cast<int>(data().userProperties.size());
  }
  std::shared_ptr<UserProperty> UserPropertyAt(int position) override {
    store_.check("MailItem.UserPropertyAt");
    checkPosition(position);
    // Positions are 1-based. The handle is bound to the property's name, not its position, so
    // later removals that shift positions don't retarget it.
    return std::make_shared<MemoryUserProperty>(store_, record_, data().userProperties[position - 1].first);
  }
  std::shared_ptr<UserProperty> FindUserProperty(const std::string& name) override {
    store_.check("MailItem.FindUserProperty");
    for (auto& p : data().userProperties)
      if (equalsIgnoreCase(p.first, name)) return std::make_shared<MemoryUserProperty>(store_, record_, p.first);
    return nullptr;
  }
  std::shared_ptr<UserProperty> AddUserProperty(const std::string& name, int type) override {
    store_.check("MailItem.AddUserProperty");
    // Only olText is accepted. A name equal to an existing one, ignoring case, throws kMailStore,
    // and the new property starts with an empty value.
    if (type != olText) throw Error(errors::kInvalidProcedureCall, "Only text user properties are supported");
    for (auto& p : data().userProperties)
      if (equalsIgnoreCase(p.first, name)) throw Error(errors::kMailStore, "The user property \"" + name + "\" exists");
    data().userProperties.emplace_back(name, "");
    changed();
    return std::make_shared<MemoryUserProperty>(store_, record_, name);
  }
  void RemoveUserProperty(int position) override {
    store_.check("MailItem.RemoveUserProperty");
    checkPosition(position);
    // Handles already given out for this property throw kObjectNotSet from then on.
    data().userProperties.erase(data().userProperties.begin() + (position - 1));
    changed();
  }
  void AddAttachment(const std::string& path, int type, int position, const std::string& displayName) override {
    store_.check("MailItem.AddAttachment");
    insertAttachmentFile(data().attachments, path, type, position, displayName, NamelessAttachment::kKeepEmpty);
    changed();
  }
  std::vector<Attachment> Attachments() override {
    store_.check("MailItem.Attachments");
    return data().attachments;
  }
  void SetInternetHeader(const std::string& name, const std::string& value) override {
    store_.check("MailItem.SetInternetHeader");
    data().internetHeaders[name] = value;
    changed();
  }
  std::optional<std::string> InternetHeader(const std::string& name) override {
    store_.check("MailItem.InternetHeader");
    auto it = data().internetHeaders.find(name);
    if (it == data().internetHeaders.end()) return std::nullopt;
    return it->second;
  }
  std::shared_ptr<MailItem> Copy() override {
    store_.check("MailItem.Copy");
    auto copy = std::make_shared<ItemRecord>();
    copy->entryId = store_.newEntryId();
    // Both copies of the new record take the source's current data, so the source's unsaved edits
    // arrive in the copy as saved. The copy joins the source's folder without ItemAdd. A source
    // with no folder gives a copy with no folder.
    copy->current = copy->stored = record_->current;
    if (record_->folder) store_.placeItem(copy, *record_->folder, false);
    return std::dynamic_pointer_cast<MailItem>(store_.handleFor(copy));
  }
  void Send() override {
    store_.check("MailItem.Send");
    // The sent data is recorded before saving. The item then moves into Sent Items without
    // ItemAdd. ItemSend is not raised here; `MemoryStore::userSends` does that before calling
    // Send.
    store_.recordSent(record_->current);
    record_->stored = record_->current;
    record_->dirty = false;
    store_.placeItem(record_, store_.node(olFolderSentMail), false);
  }

 private:
  void checkPosition(int position) {
    // The valid range is 1 through the count; for 3 properties, both 0 and 4 throw.
    if (position < 1 || position > static_cast<int>(data().userProperties.size()))
      throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
  }
};

// A collection works on the list of records taken when it was made, so items added later don't
// appear. Records that have since left the folder give null from At and are skipped by Restrict.
class MemoryItems final : public ItemCollection {
 public:
  MemoryItems(MemoryStore& store, FolderNode& folder, std::vector<std::shared_ptr<ItemRecord>> records)
      : store_(store), folder_(folder), records_(std::move(records)) {}

  int Count() override {
    store_.check("Items.Count");
    return static_cast<int>(records_.size());
  }
  std::shared_ptr<Item> At(int position) override {
    store_.check("Items.At");
    if (position < 1 || position > static_cast<int>(records_.size()))
      throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
    auto& record = records_[position - 1];
    // A vanished item answers null rather than throwing, and so Count still counts it.
    if (record->folder != &folder_) return nullptr;  // moved or deleted since
    return store_.handleFor(record);
  }
  std::shared_ptr<ItemCollection> Restrict(const std::string& filter) override {
    store_.check("Items.Restrict");
    // Matching reads current data, with the same sender fallbacks as the getters. The result is
    // again a collection of the same folder, so Restrict can be chained.
    auto parsed = ItemFilter::parse(filter);
    std::vector<std::shared_ptr<ItemRecord>> kept;
    for (auto& record : records_) {
      if (record->folder != &folder_) continue;
      const auto& d = record->current;
      bool match = false;
      switch (parsed.field) {
        case ItemFilter::Field::UnRead: match = d.unread == parsed.flag; break;
        case ItemFilter::Field::To: match = parsed.matchesText(d.to); break;
        case ItemFilter::Field::SenderName:
          match = parsed.matchesText(!d.senderName.empty() || !d.sender ? d.senderName : d.sender->name);
          break;
        case ItemFilter::Field::SenderEmailAddress:
          match = parsed.matchesText(!d.senderEmailAddress.empty() || !d.sender ? d.senderEmailAddress
                                                                                : d.sender->address);
          break;
      }
      if (match) kept.push_back(record);
    }
    return std::make_shared<MemoryItems>(store_, folder_, std::move(kept));
  }
  // The event belongs to the folder node, so every collection of one folder shares it, and
  // subscribing does no fault check.
  Event<std::shared_ptr<Item>>& ItemAdd() override { return folder_.itemAdd; }

 private:
  MemoryStore& store_;
  FolderNode& folder_;
  std::vector<std::shared_ptr<ItemRecord>> records_;
};

class MemoryFolder final : public MailFolder {
 public:
  // Every request makes a new folder handle over the same node, so compare folders by EntryID
  // rather than by handle.
  MemoryFolder(MemoryStore& store, FolderNode& node) : store_(store), node_(node) {}

  FolderNode& node() { return node_; }

  std::string Name() override {
    store_.check("Folder.Name");
    return node_.name;
  }
  std::string EntryID() override {
    store_.check("Folder.EntryID");
    return node_.entryId;
  }
  std::shared_ptr<ItemCollection> Items() override {
    store_.check("Folder.Items");
    return std::make_shared<MemoryItems>(store_, node_, node_.items);
  }
  std::shared_ptr<MailFolder> Subfolder(const std::string& name) override {
    store_.check("Folder.Subfolder");
    // Names are matched ignoring case; a missing subfolder throws kMailStore.
    for (auto& child : node_.children)
      if (equalsIgnoreCase(child->name, name)) return store_.handleFor(*child);
    throw notFound("The folder \"" + node_.name + "\" has no subfolder \"" + name + "\"");
  }
  std::vector<std::shared_ptr<MailFolder>> Subfolders() override {
    store_.check("Folder.Subfolders");
    std::vector<std::shared_ptr<MailFolder>> out;
    for (auto& child : node_.children) out.push_back(store_.handleFor(*child));
    return out;
  }
  std::shared_ptr<MailFolder> AddFolder(const std::string& name) override {
    store_.check("Folder.AddFolder");
    // A slash is refused because `folderAt` splits paths on '/'. An empty name could never be
    // reached by a path segment.
    if (name.empty() || name.find('/') != std::string::npos)
      throw Error(errors::kInvalidProcedureCall, "Invalid folder name \"" + name + "\"");
    // A duplicate, ignoring case, throws through `notFound`, with kMailStore. The new folder gets
    // no default-folder id.
    for (auto& child : node_.children)
      if (equalsIgnoreCase(child->name, name)) throw notFound("The folder \"" + name + "\" exists already");
    auto child = std::make_shared<FolderNode>();
    child->name = name;
    child->entryId = store_.newEntryId();
    child->parent = &node_;
    node_.children.push_back(child);
    return store_.handleFor(*child);
  }

 private:
  MemoryStore& store_;
  FolderNode& node_;
};

template <class Base>
FolderNode* MemoryItemBase<Base>::nodeOf(MailFolder& folder) {
  // Only folders handed out as MemoryFolder handles can be targets; a folder of any other
  // implementation throws kInvalidProcedureCall.
  auto* memoryFolder = dynamic_cast<MemoryFolder*>(&folder);
  if (!memoryFolder) throw Error(errors::kInvalidProcedureCall, "The folder belongs to another store");
  return &memoryFolder->node();
}

class MemoryNameSpace final : public NameSpace {
 public:
  explicit MemoryNameSpace(MemoryStore& store) : store_(store) {}
  std::shared_ptr<MailFolder> GetDefaultFolder(int folder) override {
    store_.check("NameSpace.GetDefaultFolder");
    // An unknown folder id throws kInvalidProcedureCall from `MemoryStore::node`.
    return store_.handleFor(store_.node(folder));
  }

 private:
  MemoryStore& store_;
};

class MemoryUtilities final : public MailUtilities {
 public:
  explicit MemoryUtilities(MemoryStore& store) : store_(store) {}
  void DeliverNow() override {
    store_.check("MailUtilities.DeliverNow");
    // Nothing is delivered; the store only counts calls in `deliverNowCalls` so they can be
    // checked.
    ++store_.deliverNowCalls;
  }
  void Cleanup() override { store_.check("MailUtilities.Cleanup"); }

 private:
  MemoryStore& store_;
};

class MemoryApplication final : public Application {
 public:
  explicit MemoryApplication(MemoryStore& store) : store_(store) {}

  std::shared_ptr<NameSpace> GetNamespace(const std::string& type) override {
    store_.check("Application.GetNamespace");
    // Only "MAPI", in any letter case, is accepted.
    if (!equalsIgnoreCase(type, "MAPI")) throw Error(errors::kInvalidProcedureCall, "Unknown name space \"" + type + "\"");
    return std::make_shared<MemoryNameSpace>(store_);
  }
  std::shared_ptr<MailItem> CreateItem(int type) override {
    store_.check("Application.CreateItem");
    if (type != olMailItem) throw Error(errors::kInvalidProcedureCall, "Only mail items can be created");
    // The new record has no folder and is dirty, so Saved is false until the first Save files it
    // in Drafts.
    auto record = std::make_shared<ItemRecord>();
    record->entryId = store_.newEntryId();
    record->current.unread = false;
    record->dirty = true;
    return std::dynamic_pointer_cast<MailItem>(store_.handleFor(record));
  }
  std::shared_ptr<Explorer> ActiveExplorer() override {
    store_.check("Application.ActiveExplorer");
    auto& explorers = store_.explorers();
    // The most recently opened explorer that is still open is the active one; with none, the
    // answer is null.
    return explorers.empty() ? nullptr : explorers.back();
  }
  int ExplorersCount() override {
    store_.check("Application.ExplorersCount");
    return static_cast<int>(store_.explorers().size());
  }
  // No fault check is made, so handlers can always be attached; `userSends` raises the event.
  Event<std::shared_ptr<Item>, bool&>& ItemSend() override { return store_.itemSend(); }
  std::shared_ptr<MailUtilities> CreateMailUtilities() override {
    store_.check("Application.CreateMailUtilities");
    // Setting `utilitiesAvailable` to false makes this fail the way a missing component would.
    if (!store_.utilitiesAvailable) throw Error(errors::kCannotCreateObject, "ActiveX component can't create object");
    return std::make_shared<MemoryUtilities>(store_);
  }

 private:
  MemoryStore& store_;
};

}  // namespace

// `defaults_` keeps raw pointers into the root's children. They stay valid because the default
// folders are never removed from the root. The application is made last, after the tree it serves.
MemoryStore::MemoryStore(EventLoop& loop) : loop_(loop), root_(std::make_shared<FolderNode>()) {
  root_->name = "Mailbox";
  root_->entryId = newEntryId();
  const std::pair<int, const char*> defaults[] = {{olFolderInbox, "Inbox"},         {olFolderOutbox, "Outbox"},
                                                  {olFolderSentMail, "Sent Items"}, {olFolderDeletedItems, "Deleted Items"},
                                                  {olFolderContacts, "Contacts"},   {kDrafts, "Drafts"}};
  for (auto [id, name] : defaults) {
    auto child = std::make_shared<FolderNode>();
    child->name = name;
    child->entryId = newEntryId();
    child->parent = root_.get();
    root_->children.push_back(child);
    defaults_[id] = child.get();
  }
  application_ = std::make_shared<MemoryApplication>(*this);
}

MemoryStore::~MemoryStore() = default;

std::shared_ptr<Application> MemoryStore::application() { return application_; }

std::string MemoryStore::newEntryId() {
  char buf[32];
  // The counter is zero-padded to eight digits, so 42 gives "MEM00000042". Larger counters simply
  // get more digits, and even 20 digits fit the buffer.
  std::snprintf(buf, sizeof buf, "MEM%08llu", static_cast<unsigned long long>(nextId_++));
  return buf;
}

FolderNode& MemoryStore::node(int defaultFolder) {
  auto it = defaults_.find(defaultFolder);
  if (it == defaults_.end())
    throw Error(errors::kInvalidProcedureCall, "Unknown default folder " + std::to_string(defaultFolder));
  return *it->second;
}

std::shared_ptr<MailFolder> MemoryStore::defaultFolder(int folder) { return handleFor(node(folder)); }

std::shared_ptr<MailFolder> MemoryStore::folderAt(const std::string& path) {
  FolderNode* current = root_.get();
  std::stringstream parts(path);
  // Segments are matched from the root's children, ignoring case, so "inbox/Archive" finds Archive
  // under Inbox. An empty path names the root itself. An empty segment, as in "Inbox//X", matches
  // no folder and throws.
  for (std::string name; std::getline(parts, name, '/');) {
    auto it = std::find_if(current->children.begin(), current->children.end(),
                           [&](auto& child) { return equalsIgnoreCase(child->name, name); });
    if (it == current->children.end()) throw notFound("No folder at \"" + path + "\"");
    current = it->get();
  }
  return handleFor(*current);
}

std::shared_ptr<Item> MemoryStore::handleFor(const std::shared_ptr<ItemRecord>& record) {
  // The handle type follows the record's current item class: olContact gives a contact handle, any
  // other class a mail handle.
  if (record->current.itemClass == olContact) return std::make_shared<MemoryContactItem>(*this, record);
  return std::make_shared<MemoryMailItem>(*this, record);
}

std::shared_ptr<MailFolder> MemoryStore::handleFor(FolderNode& node) { return std::make_shared<MemoryFolder>(*this, node); }

void MemoryStore::placeItem(const std::shared_ptr<ItemRecord>& record, FolderNode& folder, bool raiseItemAdd) {
  // Leaving the old list first keeps each record in at most one folder. Placing a record into the
  // folder it is already in moves it to the end.
  if (record->folder) {
    auto& items = record->folder->items;
    items.erase(std::remove(items.begin(), items.end(), record), items.end());
  }
  record->folder = &folder;
  folder.items.push_back(record);
  if (!raiseItemAdd) return;
  // Delivered after the call that caused it, as the mail client does.
  FolderNode* target = &folder;
  // The task holds the record alive and checks, when it runs, that the record is still in the
  // target. An item moved away before the loop reaches the task raises nothing.
  loop_.post([this, target, record] {
    if (record->folder == target) target->itemAdd.raise(handleFor(record));
  });
}

std::shared_ptr<MailItem> MemoryStore::addMessage(MailFolder& folder, MessageData data) {
  auto* memoryFolder = dynamic_cast<MemoryFolder*>(&folder);
  if (!memoryFolder) throw Error(errors::kInvalidProcedureCall, "The folder belongs to another store");
  auto record = std::make_shared<ItemRecord>();
  record->entryId = newEntryId();
  // Current and stored data are equal and the record is clean, so Saved is true. No ItemAdd is
  // raised.
  record->current = record->stored = std::move(data);
  placeItem(record, memoryFolder->node(), false);
  return std::dynamic_pointer_cast<MailItem>(handleFor(record));
}

std::shared_ptr<MailItem> MemoryStore::deliver(MessageData data) {
  auto record = std::make_shared<ItemRecord>();
  record->entryId = newEntryId();
  record->current = record->stored = std::move(data);
  // Unlike `addMessage`, delivery posts ItemAdd for the Inbox, as new mail would.
  placeItem(record, node(olFolderInbox), true);
  return std::dynamic_pointer_cast<MailItem>(handleFor(record));
}

std::shared_ptr<ContactItem> MemoryStore::addContact(const std::string& email, const std::string& fullName,
                                                     MailFolder* folder) {
  auto record = std::make_shared<ItemRecord>();
  record->entryId = newEntryId();
  record->current.itemClass = olContact;
  record->current.email1Address = email;
  record->current.fullName = fullName;
  record->current.unread = false;
  record->stored = record->current;
  // Without a folder argument the contact goes to the default Contacts folder; in either case no
  // ItemAdd is raised.
  FolderNode* target = &node(olFolderContacts);
  if (folder) {
    auto* memoryFolder = dynamic_cast<MemoryFolder*>(folder);
    if (!memoryFolder) throw Error(errors::kInvalidProcedureCall, "The folder belongs to another store");
    target = &memoryFolder->node();
  }
  placeItem(record, *target, false);
  return std::dynamic_pointer_cast<ContactItem>(handleFor(record));
}

bool MemoryStore::userSends(const std::shared_ptr<MailItem>& item) {
  bool cancel = false;
  // Handlers share one `cancel` flag, so the send stops if any handler leaves it true. Otherwise
  // Send records the item and moves it to Sent Items.
  itemSend_.raise(item, cancel);
  if (cancel) return false;
  item->Send();
  return true;
}

const MessageData& MemoryStore::stored(const std::string& entryId) const {
  // The search goes depth-first with an explicit stack. It returns the saved copy, so unsaved
  // edits don't show. A record in no folder cannot be found and throws.
  std::vector<const FolderNode*> pending{root_.get()};
  while (!pending.empty()) {
    const FolderNode* node = pending.back();
    pending.pop_back();
    for (auto& record : node->items)
      if (record->entryId == entryId) return record->stored;
    for (auto& child : node->children) pending.push_back(child.get());
  }
  throw notFound("No stored item " + entryId);
}

std::string MemoryStore::folderOf(const std::string& entryId) const {
  std::vector<const FolderNode*> pending{root_.get()};
  while (!pending.empty()) {
    const FolderNode* node = pending.back();
    pending.pop_back();
    for (auto& record : node->items)
      if (record->entryId == entryId) return node->name;
    for (auto& child : node->children) pending.push_back(child.get());
  }
  return {};
}

std::shared_ptr<MemoryExplorer> MemoryStore::openExplorer(const std::shared_ptr<MailFolder>& folder) {
  auto explorer = std::make_shared<MemoryExplorer>(*this, folder);
  explorers_.push_back(explorer);
  return explorer;
}

void MemoryStore::closeExplorer(const std::shared_ptr<MemoryExplorer>& explorer) {
  // The window's Close event comes while it still counts among the explorers.
  explorer->close_.raise();
  explorers_.erase(std::remove(explorers_.begin(), explorers_.end(), explorer), explorers_.end());
}

void MemoryStore::failNext(const std::string& operation, Error error, int times) {
  // A negative `times` is never counted down in `check`, so that fault repeats until cleared.
  if (times == 0) faults_.erase(operation);
  else faults_.insert_or_assign(operation, Fault{std::move(error), times});
}

void MemoryStore::failAfter(int calls, Error error) {
  // With calls 2, the first two checks of any operation pass and the third throws. The countdown
  // then ends and sets `countdownFired_`. With calls 0, the very next check throws.
  countdown_ = Fault{std::move(error), calls};
  countdownFired_ = false;
}

void MemoryStore::clearFaults() {
  faults_.clear();
  countdown_.reset();
}

std::map<std::string, std::vector<std::string>> MemoryStore::placement() const {
  std::map<std::string, std::vector<std::string>> where;
  std::function<void(const FolderNode&, const std::string&)> walk = [&](const FolderNode& node, const std::string& path) {
    for (const auto& record : node.items) where[record->entryId].push_back(path);
    for (const auto& child : node.children) walk(*child, path.empty() ? child->name : path + "/" + child->name);
  };
  // Paths start below the root, as in "Inbox" or "Inbox/Archive", and items held by the root
  // itself are not listed.
  for (const auto& child : root_->children) walk(*child, child->name);
  return where;
}

void MemoryStore::check(const std::string& operation) {
  if (countdown_) {
    // The countdown counts every check, whatever the operation. When it fires, it throws before
    // any per-operation fault is used up.
    if (countdown_->remaining-- == 0) {
      Error error = countdown_->error;
      countdown_.reset();
      countdownFired_ = true;
      throw error;
    }
  }
  auto it = faults_.find(operation);
  if (it == faults_.end()) return;
  Error error = it->second.error;
  // Positive counts drop by one per throw and erase the fault when they reach zero; a negative
  // count throws on every call.
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  throw error;
}

MemoryExplorer::MemoryExplorer(MemoryStore& store, std::shared_ptr<MailFolder> folder)
    : store_(store), folder_(std::move(folder)) {}

std::vector<std::shared_ptr<Item>> MemoryExplorer::Selection() {
  store_.check("Explorer.Selection");
  return selection_;
}

std::shared_ptr<MailFolder> MemoryExplorer::CurrentFolder() {
  store_.check("Explorer.CurrentFolder");
  return folder_;
}

// The new selection is in place before SelectionChange is raised, so handlers read it.
void MemoryExplorer::select(std::vector<std::shared_ptr<Item>> items) {
  selection_ = std::move(items);
  selectionChange_.raise();
}

void MemoryExplorer::showFolder(std::shared_ptr<MailFolder> folder) {
  folder_ = std::move(folder);
  // A folder switch empties the selection before FolderSwitch is raised.
  selection_.clear();
  folderSwitch_.raise();
}

}  // namespace tollgate::platform::memory
