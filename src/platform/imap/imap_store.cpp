/*
 * Each public call of the IMAP store is passed on to its ImapCore, which holds the connection and
 * all state. The constructor builds the core first and then the Application over it; that order
 * follows the member order in imap_store.h (core_ before application_).
 */
#include "platform/imap/imap_store.h"

#include "platform/imap/imap_core.h"

namespace tollgate::platform::imap {

ImapStore::ImapStore(EventLoop& loop, ImapOptions options)
    : core_(std::make_unique<ImapCore>(loop, std::move(options))), application_(store_common::storeApplication(*core_)) {}

// Defined here, where ImapCore is a complete type, so the unique_ptr can destroy it.
ImapStore::~ImapStore() = default;

std::shared_ptr<Application> ImapStore::application() { return application_; }

std::shared_ptr<MailFolder> ImapStore::defaultFolder(int folder) { return core_->defaultFolder(folder); }

std::vector<store_common::UndeliveredMail> ImapStore::givenUpMail() { return core_->givenUpMail(); }

std::vector<std::string> ImapStore::unreadableMail() const { return core_->unreadableMail(); }

std::vector<std::string> ImapStore::unsearchedFolders() const { return core_->unsearchedFolders(); }

bool ImapStore::userSends(const std::shared_ptr<MailItem>& item) { return store_common::userSends(*core_, item); }

}  // namespace tollgate::platform::imap
