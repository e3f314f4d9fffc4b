#include "platform/maildir/maildir_store.h"

#include "platform/error.h"
#include "platform/maildir/store_core.h"
#include "platform/text.h"

namespace tollgate::platform::maildir {

namespace {

class MaildirNameSpace final : public NameSpace {
 public:
  explicit MaildirNameSpace(StoreCore& core) : core_(core) {}
  std::shared_ptr<MailFolder> GetDefaultFolder(int folder) override { return core_.defaultFolder(folder); }

 private:
  StoreCore& core_;
};

class MaildirUtilities final : public MailUtilities {
 public:
  explicit MaildirUtilities(StoreCore& core) : core_(core) {}
  void DeliverNow() override { core_.deliverOutbox(); }
  void Cleanup() override {}

 private:
  StoreCore& core_;
};

class MaildirApplication final : public Application {
 public:
  explicit MaildirApplication(StoreCore& core) : core_(core) {}

  std::shared_ptr<NameSpace> GetNamespace(const std::string& type) override {
    if (!equalsIgnoreCase(type, "MAPI")) throw Error(errors::kInvalidProcedureCall, "Unknown name space \"" + type + "\"");
    return std::make_shared<MaildirNameSpace>(core_);
  }
  std::shared_ptr<MailItem> CreateItem(int type) override {
    if (type != olMailItem) throw Error(errors::kInvalidProcedureCall, "Only mail items can be created");
    return std::dynamic_pointer_cast<MailItem>(message::storedItem(core_, core_.newComposed()));
  }
  std::shared_ptr<Explorer> ActiveExplorer() override { return nullptr; }
  int ExplorersCount() override { return 0; }
  Event<std::shared_ptr<Item>, bool&>& ItemSend() override { return core_.itemSend(); }
  std::shared_ptr<MailUtilities> CreateMailUtilities() override { return std::make_shared<MaildirUtilities>(core_); }

 private:
  StoreCore& core_;
};

}  // namespace

MaildirStore::MaildirStore(EventLoop& loop, MaildirOptions options)
    : core_(std::make_unique<StoreCore>(loop, std::move(options))),
      application_(std::make_shared<MaildirApplication>(*core_)) {}

MaildirStore::~MaildirStore() = default;

std::shared_ptr<Application> MaildirStore::application() { return application_; }

std::shared_ptr<MailFolder> MaildirStore::defaultFolder(int folder) { return core_->defaultFolder(folder); }

bool MaildirStore::userSends(const std::shared_ptr<MailItem>& item) {
  bool cancel = false;
  core_->itemSend().raise(item, cancel);
  if (cancel) return false;
  item->Send();
  return true;
}

std::vector<UndeliveredMail> MaildirStore::givenUpMail() { return core_->givenUpMail(); }

}  // namespace tollgate::platform::maildir
