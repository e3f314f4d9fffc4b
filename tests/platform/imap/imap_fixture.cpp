/*
 * Builds test messages and gives each ImapTest a store over the per-test server's account. The
 * store is made on the first store() call, so a test can change options_ before that call;
 * reopened() makes another store from the same options and side file. mailIn, subjectsIn and
 * unseenOnServer read results back, the last over a separate connection.
 */
#include "imap_fixture.h"

namespace tollgate::platform::imap::testing {

std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& messageId, const std::string& body) {
  // Headers are joined with CR LF, Message-ID is written only when one is given, and an empty line
  // comes before the body.
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
         (messageId.empty() ? "" : "\r\nMessage-ID: " + messageId) +
         "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         body;
}

ImapTest::ImapTest() {
  options_.account = server_.account();
  options_.sideStore = server_.dir() / "side.sqlite";
  options_.senderAddress = "Bob Stone <bob@example.net>";
  options_.log = [this](const std::string& line) { logged_.push_back(line); };
}

ImapStore& ImapTest::store() {
  // Changes a test makes to options_ after this first call do not reach the existing store, only
  // stores made later by reopened() or after store_ is reset.
  if (!store_) store_ = std::make_unique<ImapStore>(loop_, options_);
  return *store_;
}

std::unique_ptr<ImapStore> ImapTest::reopened() { return std::make_unique<ImapStore>(loop_, options_); }

std::vector<std::shared_ptr<MailItem>> ImapTest::mailIn(MailFolder& folder) {
  std::vector<std::shared_ptr<MailItem>> out;
  for (auto& item : itemsOf(*folder.Items())) out.push_back(asMail(item));
  return out;
}

std::vector<std::string> ImapTest::subjectsIn(MailFolder& folder) {
  std::vector<std::string> out;
  for (auto& mail : mailIn(folder)) out.push_back(mail->Subject());
  return out;
}

std::vector<std::uint32_t> ImapTest::unseenOnServer(const std::string& folder) {
  ImapConnection other(server_.account());
  other.select(folder);
  return other.search(ImapConnection::Search::Unseen);
}

}  // namespace tollgate::platform::imap::testing
