/*
 * Turns a store's StoredServices into the Application object model: the application, its MAPI name
 * space and its mail utilities each hold only a reference to the store and forward calls to it.
 * None of them keeps the store alive, so the store must outlive every object handed out here.
 * userSends raises ItemSend before sending, so a handler can stop the send.
 */
#include "platform/store_common/store_application.h"

#include "platform/error.h"
#include "platform/text.h"

namespace tollgate::platform::store_common {

namespace {

class StoreNameSpace final : public NameSpace {
 public:
  explicit StoreNameSpace(StoreServices& store) : store_(store) {}
  std::shared_ptr<MailFolder> GetDefaultFolder(int folder) override { return store_.defaultFolder(folder); }

 private:
  StoreServices& store_;
};

class StoreUtilities final : public MailUtilities {
 public:
  explicit StoreUtilities(StoreServices& store) : store_(store) {}
  void DeliverNow() override { store_.deliverOutbox(); }
  void Cleanup() override {}
  std::shared_ptr<void> BatchSaves() override { return store_.batchSaves(); }

 private:
  StoreServices& store_;
};

class StoreApplication final : public Application {
 public:
  explicit StoreApplication(StoreServices& store) : store_(store) {}

  std::shared_ptr<NameSpace> GetNamespace(const std::string& type) override {
    // The name is compared without regard to case, so "mapi" is accepted too; any other name
    // throws.
    if (!equalsIgnoreCase(type, "MAPI")) throw Error(errors::kInvalidProcedureCall, "Unknown name space \"" + type + "\"");
    return std::make_shared<StoreNameSpace>(store_);
  }
  std::shared_ptr<MailItem> CreateItem(int type) override {
    if (type != olMailItem) throw Error(errors::kInvalidProcedureCall, "Only mail items can be created");
    return store_.createMail();
  }
  // There is no explorer window, so ActiveExplorer gives null and the count is zero.
  std::shared_ptr<Explorer> ActiveExplorer() override { return nullptr; }
  int ExplorersCount() override { return 0; }
  Event<std::shared_ptr<Item>, bool&>& ItemSend() override { return store_.itemSend(); }
  std::shared_ptr<MailUtilities> CreateMailUtilities() override { return std::make_shared<StoreUtilities>(store_); }

 private:
  StoreServices& store_;
};

}  // namespace

std::shared_ptr<Application> storeApplication(StoreServices& store) { return std::make_shared<StoreApplication>(store); }

bool userSends(StoreServices& store, const std::shared_ptr<MailItem>& item) {
  bool cancel = false;
  store.itemSend().raise(item, cancel);
  // If any handler sets cancel, Send is skipped, the item stays unsent and false is returned.
  if (cancel) return false;
  item->Send();
  return true;
}

}  // namespace tollgate::platform::store_common
