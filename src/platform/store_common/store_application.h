// The Application, NameSpace and MailUtilities objects of a mail store:
// the same for every store, over what the store itself offers.
#pragma once

#include <memory>

#include "platform/events.h"
#include "platform/mail.h"

namespace tollgate::platform::store_common {

class StoreServices {
 public:
  virtual ~StoreServices() = default;
  // olFolderInbox, ...; throws Error for a folder the store does not have.
  virtual std::shared_ptr<MailFolder> defaultFolder(int folder) = 0;
  virtual std::shared_ptr<MailItem> createMail() = 0;
  virtual Event<std::shared_ptr<Item>, bool&>& itemSend() = 0;
  // Hands every message waiting in the Outbox to the transport.
  virtual void deliverOutbox() = 0;
  // MailUtilities::BatchSaves.
  virtual std::shared_ptr<void> batchSaves() { return nullptr; }
};

// The store's application: the "MAPI" name space, mail items to compose,
// ItemSend, and no explorer window.
std::shared_ptr<Application> storeApplication(StoreServices& store);

// The user sends `item`: ItemSend is raised, then the item is sent unless
// a handler cancelled. Returns whether it was sent.
bool userSends(StoreServices& store, const std::shared_ptr<MailItem>& item);

}  // namespace tollgate::platform::store_common
