// The mail item handle both real stores hand out: a thin view over one
// stored message, which every live handle of that message shares. The
// store behind it does what touches the mailbox (MessageBackend); the
// handle keeps the rules of the object model: changes wait on the record
// until Save, a received message's content cannot change, a composed item
// is its composition until Send.
//
//   struct MyRecord : StoredMessage { ... where the message lies ... };
//   class MyStore : public MessageBackend { ... };
//   std::shared_ptr<Item> item = storedItem(store, record);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/filter.h"
#include "platform/mail.h"
#include "platform/store_common/mime.h"
#include "platform/store_common/side_store.h"

namespace tollgate::platform::store_common {

// One message as every live handle of it sees it. Stores derive their
// record from it and add where the message lies.
struct StoredMessage {
  virtual ~StoredMessage() = default;

  std::string entryId;
  bool removed = false;
  std::optional<Composition> composition;  // set while composed and not sent
  std::shared_ptr<const ParsedMessage> parsed;
  std::shared_ptr<const ParsedMessage> headerFields;  // read alone, while the content was not needed
  std::optional<ItemMetadata> metadata;  // as seen through the item; loaded on first use
  ItemMetadata savedMetadata;
  // The side store held metadata for it when it was first read: an earlier
  // run handled this message (and may have been cut off doing so).
  bool handledEarlier = false;
  std::optional<bool> unread;  // composed: its state; filed: a change not yet saved
  bool dirty = false;

  bool composed() const { return composition.has_value(); }
};

// What a store does for its item handles. Every call may throw Error. The
// handle keeps the composed item's rules: save, remove and copy come only
// for a filed message, send only for a composed one, and none of them for a
// deleted one.
class MessageBackend {
 public:
  virtual ~MessageBackend() = default;
  // The record of a new mail item, live until its last handle goes.
  virtual std::shared_ptr<StoredMessage> newComposed() = 0;
  // The parsed content of a filed message.
  virtual const ParsedMessage& parsed(StoredMessage& message) = 0;
  // The header fields of a filed message (sender, recipients, subject,
  // headers, received time; not its class or text). A store may read only
  // the header block for them: listing a folder must not read every body.
  virtual const ParsedMessage& headerFields(StoredMessage& message) { return parsed(message); }
  // The metadata as seen through the item, loaded on first use.
  virtual ItemMetadata& metadata(StoredMessage& message) = 0;
  virtual bool unread(StoredMessage& message) = 0;
  virtual void save(StoredMessage& message) = 0;
  // Moves the message into `target` (a folder of this store) and returns
  // the record of the moved message.
  virtual std::shared_ptr<StoredMessage> move(StoredMessage& message, MailFolder& target) = 0;
  virtual void remove(StoredMessage& message) = 0;
  virtual std::shared_ptr<StoredMessage> copy(StoredMessage& message) = 0;
  virtual void send(StoredMessage& message) = 0;
  virtual std::vector<Attachment> attachments(StoredMessage& message) = 0;
};

std::shared_ptr<Item> storedItem(MessageBackend& backend, std::shared_ptr<StoredMessage> message);

// The Error for a message that was deleted.
Error goneError(const StoredMessage& message);

// The metadata of `message` as its handles see it: read from `side` on
// first use (a composed message has nothing stored). Throws goneError for a
// deleted message.
ItemMetadata& metadataOf(StoredMessage& message, SideStore& side);

// The value of a message that a text filter ("[SenderEmailAddress] = ...")
// compares.
std::string filterText(const ItemFilter& filter, const ParsedMessage& message);

}  // namespace tollgate::platform::store_common
