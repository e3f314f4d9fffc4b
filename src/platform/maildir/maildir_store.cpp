/*
 * MaildirStore owns the StoreCore and hands every call on to it. The Application is built over
 * that core by store_common.
 */
#include "platform/maildir/maildir_store.h"

#include "platform/maildir/store_core.h"
#include "platform/store_common/store_application.h"

namespace tollgate::platform::maildir {

MaildirStore::MaildirStore(EventLoop& loop, MaildirOptions options)
    : core_(std::make_unique<StoreCore>(loop, std::move(options))), application_(store_common::storeApplication(*core_)) {}

// Defaulted here, where StoreCore is a complete type, as unique_ptr's deleter needs.
MaildirStore::~MaildirStore() = default;

std::shared_ptr<Application> MaildirStore::application() { return application_; }

std::shared_ptr<MailFolder> MaildirStore::defaultFolder(int folder) { return core_->defaultFolder(folder); }

bool MaildirStore::userSends(const std::shared_ptr<MailItem>& item) { return store_common::userSends(*core_, item); }

std::vector<UndeliveredMail> MaildirStore::givenUpMail() { return core_->givenUpMail(); }

}  // namespace tollgate::platform::maildir
