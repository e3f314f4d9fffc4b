// A Dovecot server per test, the IMAP store over its account (made on
// first use), and a small message maker.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dovecot_server.h"
#include "platform/event_loop.h"
#include "platform/imap/imap_store.h"

namespace tollgate::platform::imap::testing {

// A small RFC 5322 message with CR LF line ends, as a server keeps it.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& messageId = "", const std::string& body = "Hello.\r\n");

class ImapTest : public ::testing::Test {
 protected:
  ImapTest();

  ImapStore& store();
  // A second store over the same account and side file, as after a restart.
  std::unique_ptr<ImapStore> reopened();
  std::shared_ptr<Application> app() { return store().application(); }
  std::shared_ptr<MailFolder> folder(int which) { return store().defaultFolder(which); }
  std::shared_ptr<MailFolder> inbox() { return folder(olFolderInbox); }
  std::vector<std::shared_ptr<MailItem>> mailIn(MailFolder& folder);
  std::vector<std::string> subjectsIn(MailFolder& folder);
  // UIDs of the unseen messages of `folder`, asked over another connection.
  std::vector<std::uint32_t> unseenOnServer(const std::string& folder);

  DovecotServer server_;
  ImapOptions options_;
  std::vector<std::string> logged_;
  PollEventLoop loop_;
  std::unique_ptr<ImapStore> store_;
};

}  // namespace tollgate::platform::imap::testing
