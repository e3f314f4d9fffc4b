/*
 * Implements the mail item and user property handles over a StoredMessage record. Each call goes
 * either to the record's composition, for a mail being written, or to the MessageBackend, for a
 * filed message. All handles of a message share one record, so a change made through one handle
 * shows in the others and sets the shared dirty flag that Saved reports. User property handles
 * keep only a name and look the entry up again on each call. metadataOf loads a record's metadata
 * from the side store on first use and keeps it on the record.
 */
#include "platform/store_common/stored_item.h"

#include "platform/error.h"
#include "platform/text.h"

namespace tollgate::platform::store_common {

namespace {

// Builds the error a setter throws for content that only a composed item may change; `what` names
// that content in the message.
Error readOnly(const StoredMessage& record, const char* what) {
  return Error(errors::kMailStore,
               std::string("The ") + what + " of the received message " + record.entryId + " cannot be changed");
}

// Looks its entry up by name, ignoring case, on every call rather than keeping a reference into
// the vector, which adding or removing properties may reallocate; once the property is gone, each
// call throws kObjectNotSet.
class StoredUserProperty final : public UserProperty {
 public:
  StoredUserProperty(MessageBackend& store, std::shared_ptr<StoredMessage> record, std::string name)
      : store_(store), record_(std::move(record)), name_(std::move(name)) {}

  std::string Name() override { return name_; }
  std::string Value() override { return entry().second; }
  void SetValue(const std::string& value) override {
    entry().second = value;
    record_->dirty = true;
  }

 private:
  std::pair<std::string, std::string>& entry() {
    for (auto& property : store_.metadata(*record_).userProperties)
      if (equalsIgnoreCase(property.first, name_)) return property;
    // Reached when the property was removed through another handle after this one was made.
    throw Error(errors::kObjectNotSet, "The user property \"" + name_ + "\" was removed");
  }

  MessageBackend& store_;
  std::shared_ptr<StoredMessage> record_;
  std::string name_;
};

class StoredMailItem final : public MailItem {
 public:
  StoredMailItem(MessageBackend& store, std::shared_ptr<StoredMessage> record) : store_(store), record_(std::move(record)) {}

  // A composed item reports olMail; a filed one takes its class from the fully parsed content, not
  // from the header fields alone.
  int Class() override { return composing() ? olMail : content().itemClass; }
  std::string EntryID() override { return record_->entryId; }
  std::string Subject() override {
    if (composing()) return record_->composition->subject;
    auto& changed = store_.metadata(*record_).subject;
    // A subject changed on a filed message is kept in its metadata and takes the place of the
    // header's subject.
    return changed ? *changed : headers().subject;
  }
  void SetSubject(const std::string& subject) override {
    if (composing()) {
      record_->composition->subject = subject;
    } else {
      // Only a subject that differs from the message's own needs storing.
      auto& changed = store_.metadata(*record_).subject;
      // Setting the header's own subject again clears the override: renaming "A" to "B" and then
      // back to "A" leaves nothing stored.
      if (subject == headers().subject) changed.reset();
      else changed = subject;
    }
    // The flag is set even when the override was cleared, so Saved gives false until Save.
    record_->dirty = true;
  }
  std::shared_ptr<Item> Move(MailFolder& target) override { return storedItem(store_, store_.move(*record_, target)); }
  void Delete() override {
    // A composed item was never stored: deleting it only ends its handles.
    if (composing()) record_->removed = true;
    else store_.remove(*record_);
  }
  void Save() override {
    // A composed item reaches the store when it is sent or filed, not before.
    if (composing()) record_->dirty = false;
    else store_.save(*record_);
  }
  bool Saved() override { return !record_->dirty; }

  std::optional<AddressEntry> Sender() override {
    if (composing()) return std::nullopt;
    // A composed item has no sender yet, so SenderEmailAddress and SenderName give empty strings
    // for it; a filed one takes the sender from its header fields.
    return headers().sender;
  }
  std::string SenderEmailAddress() override {
    auto sender = Sender();
    return sender ? sender->address : std::string();
  }
  std::string SenderName() override {
    auto sender = Sender();
    return sender ? sender->name : std::string();
  }
  std::string To() override { return composing() ? record_->composition->to : headers().to; }
  void SetTo(const std::string& to) override {
    // composition() throws readOnly for a received message, so To can be set only while composing.
    composition("To").to = to;
    record_->dirty = true;
  }
  std::vector<Recipient> Recipients() override {
    return composing() ? parseRecipients(record_->composition->to) : headers().recipients;
  }
  std::string Body() override { return composing() ? record_->composition->body : content().body; }
  void SetBody(const std::string& body) override {
    composition("body").body = body;
    record_->dirty = true;
  }
  std::string HTMLBody() override { return composing() ? record_->composition->htmlBody : content().htmlBody; }
  void SetHTMLBody(const std::string& html) override {
    composition("HTML body").htmlBody = html;
    record_->dirty = true;
  }
  std::string TransportHeaders() override { return composing() ? std::string() : headers().transportHeaders; }
  TimePoint ReceivedTime() override { return composing() ? TimePoint{} : headers().receivedTime; }
  std::string ReportPart(const std::string& contentType) override {
    if (composing()) return {};
    std::string joined;
    for (auto& [type, text] : content().reportParts)
      if (equalsIgnoreCase(type, contentType)) joined += (joined.empty() ? "" : "\r\n") + text;
    return joined;
  }

  bool UnRead() override { return store_.unread(*record_); }
  void SetUnRead(bool unread) override {
    store_.unread(*record_);  // a deleted item throws
    record_->unread = unread;
    record_->dirty = true;
  }
  bool NoAging() override { return store_.metadata(*record_).noAging; }
  void SetNoAging(bool noAging) override {
    store_.metadata(*record_).noAging = noAging;
    record_->dirty = true;
  }
  std::optional<TimePoint> ExpiryTime() override { return store_.metadata(*record_).expiry; }
  void SetExpiryTime(TimePoint expiry) override {
    store_.metadata(*record_).expiry = expiry;
    record_->dirty = true;
  }

  int UserPropertyCount() override { return static_cast<int>(properties().size()); }
  std::shared_ptr<UserProperty> UserPropertyAt(int position) override {
    checkPosition(position);
    return std::make_shared<StoredUserProperty>(store_, record_, properties()[position - 1].first);
  }
  std::shared_ptr<UserProperty> FindUserProperty(const std::string& name) override {
    for (auto& property : properties())
      if (equalsIgnoreCase(property.first, name)) return std::make_shared<StoredUserProperty>(store_, record_, property.first);
    return nullptr;
  }
  std::shared_ptr<UserProperty> AddUserProperty(const std::string& name, int type) override {
    if (type != olText) throw Error(errors::kInvalidProcedureCall, "Only text user properties are supported");
    // Names must be unique regardless of case: adding "Tag" when "TAG" exists throws.
    for (auto& property : properties())
      if (equalsIgnoreCase(property.first, name))
        throw Error(errors::kMailStore, "The user property \"" + name + "\" exists");
    // A new property starts empty and goes at the end, so its 1-based position equals the new
    // count.
    properties().emplace_back(name, "");
    record_->dirty = true;
    return std::make_shared<StoredUserProperty>(store_, record_, name);
  }
  void RemoveUserProperty(int position) override {
    checkPosition(position);
    properties().erase(properties().begin() + (position - 1));
    record_->dirty = true;
  }

  void AddAttachment(const std::string& path, int type, int position, const std::string& displayName) override {
    // composition("attachments") is evaluated before the call, so a received message throws
    // readOnly before the file is touched.
    insertAttachmentFile(composition("attachments").attachments, path, type, position, displayName,
                         NamelessAttachment::kFileName);
    record_->dirty = true;
  }
  std::vector<Attachment> Attachments() override {
    if (composing()) return record_->composition->attachments;
    return store_.attachments(*record_);
  }
  void SetInternetHeader(const std::string& name, const std::string& value) override {
    auto& headers = composition("internet headers").headers;
    checkHeader(name, value);
    // Both checks run before the flag is set, so a refused call leaves Saved unchanged.
    record_->dirty = true;
    // A header that already exists under the same name in any case is replaced where it stands and
    // keeps its stored spelling; only a new name is appended.
    for (auto& header : headers) {
      if (equalsIgnoreCase(header.first, name)) {
        header.second = value;
        return;
      }
    }
    headers.emplace_back(name, value);
  }
  std::optional<std::string> InternetHeader(const std::string& name) override {
    const auto& fields = composing() ? record_->composition->headers : headers().headers;
    for (auto& header : fields)
      if (equalsIgnoreCase(header.first, name)) return header.second;
    return std::nullopt;
  }
  std::shared_ptr<MailItem> Copy() override {
    // A composed item is copied in memory into a new composed record; a filed one is copied by the
    // backend. The cast succeeds because storedItem always builds a StoredMailItem.
    return std::dynamic_pointer_cast<MailItem>(storedItem(store_, composing() ? composedCopy() : store_.copy(*record_)));
  }
  void Send() override {
    if (!composing())
      throw Error(errors::kMailStore, "The message " + record_->entryId + " was received, not composed: it cannot be sent");
    store_.send(*record_);
  }

 private:
  // Every call that branches on composition passes through here, so a removed record throws
  // goneError before anything is read or written.
  bool composing() {
    if (record_->removed) throw goneError(*record_);
    return record_->composed();
  }
  // A copy of a composed item is composed too; like the original when it
  // was copied, it needs no Save.
  std::shared_ptr<StoredMessage> composedCopy() {
    auto twin = store_.newComposed();
    twin->composition = record_->composition;
    // Metadata is read through the backend, so the copy also gets any unsaved changes of the
    // original and not only what was saved.
    twin->metadata = store_.metadata(*record_);
    twin->unread = record_->unread;
    twin->dirty = false;
    return twin;
  }
  const ParsedMessage& content() { return store_.parsed(*record_); }
  const ParsedMessage& headers() { return store_.headerFields(*record_); }
  // The composition, for a change of `what`, which only a composed item allows.
  Composition& composition(const char* what) {
    if (!composing()) throw readOnly(*record_, what);
    return *record_->composition;
  }
  std::vector<std::pair<std::string, std::string>>& properties() { return store_.metadata(*record_).userProperties; }
  // Positions are 1-based: with three properties, 1 to 3 pass, 0 or 4 throws, and
  // RemoveUserProperty(1) erases element 0.
  void checkPosition(int position) {
    if (position < 1 || position > static_cast<int>(properties().size()))
      throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
  }

  MessageBackend& store_;
  std::shared_ptr<StoredMessage> record_;
};

}  // namespace

std::shared_ptr<Item> storedItem(MessageBackend& backend, std::shared_ptr<StoredMessage> message) {
  return std::make_shared<StoredMailItem>(backend, std::move(message));
}

Error goneError(const StoredMessage& message) {
  return Error(errors::kMailStore, "The item " + message.entryId + " was deleted");
}

ItemMetadata& metadataOf(StoredMessage& message, SideStore& side) {
  if (message.removed) throw goneError(message);
  if (!message.metadata) {
    // The value is loaded only once and kept twice: savedMetadata as it was read, metadata as the
    // handles change it.
    message.savedMetadata = message.composed() ? ItemMetadata{} : side.load(message.entryId);
    // Any non-empty stored metadata counts as handling by an earlier run; a composed message never
    // does.
    message.handledEarlier = !message.savedMetadata.empty();
    message.metadata = message.savedMetadata;
  }
  return *message.metadata;
}

std::string filterText(const ItemFilter& filter, const ParsedMessage& message) {
  // A To filter compares the raw To text; sender filters compare the sender's address or name, and
  // a message with no sender compares as an empty string.
  if (filter.field == ItemFilter::Field::To) return message.to;
  if (!message.sender) return {};
  return filter.field == ItemFilter::Field::SenderEmailAddress ? message.sender->address : message.sender->name;
}

}  // namespace tollgate::platform::store_common
