// A mail store as a host holds it, whichever kind it opened: the mail
// client's object model over the mailbox, and what the store has to say of
// mail it could not handle. The Maildir store and the IMAP store implement
// it; the host chooses one from the settings and works on this alone.
//
//   std::unique_ptr<MailStore> store = std::make_unique<maildir::MaildirStore>(loop, options);
//   auto inbox = store->defaultFolder(olFolderInbox);
//   for (const auto& mail : store->givenUpMail()) warn(mail.reason);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mail.h"
#include "platform/store_common/outbox_queue.h"

namespace tollgate::platform::store_common {

class MailStore {
 public:
  virtual ~MailStore() = default;

  virtual std::shared_ptr<Application> application() = 0;
  virtual std::shared_ptr<MailFolder> defaultFolder(int folder) = 0;
  // The user sends `item`: ItemSend is raised, then the item is sent unless
  // a handler cancelled. Returns whether it was sent.
  virtual bool userSends(const std::shared_ptr<MailItem>& item) = 0;
  // The Outbox messages given up after failed or interrupted sends.
  virtual std::vector<UndeliveredMail> givenUpMail() = 0;
  // Messages that could not be read lately, by EntryID: a server may fail
  // to hand one over; mail on this machine's disk is read or is an Error.
  virtual std::vector<std::string> unreadableMail() const { return {}; }
  // Folders whose last search failed: their mail was not seen.
  virtual std::vector<std::string> unsearchedFolders() const { return {}; }
};

}  // namespace tollgate::platform::store_common
