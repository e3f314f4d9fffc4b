// What an IMAP URL asks of the connection: a password must never cross a
// network unprotected, so only a server on this machine goes without TLS.
#include "platform/imap/imap_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tollgate::platform::imap {
namespace {

TEST(AccountFromUrl, OnlyAServerOnThisMachineGoesWithoutTls) {
  using Security = ImapAccount::Security;
  struct Case {
    const char* url;
    Security security;
    int port;
  } cases[] = {
      {"imaps://ann@mail.example.org", Security::Tls, 993},
      {"imaps://ann@127.0.0.1:1993", Security::Tls, 1993},
      {"imap://ann@mail.example.org", Security::StartTls, 143},
      {"imap://ann@10.0.0.1:1143", Security::StartTls, 1143},
      {"imap://ann@127.0.0.1:1143", Security::Plain, 1143},
      {"imap://ann@localhost", Security::Plain, 143},
  };
  for (const auto& c : cases) {
    std::string problem;
    auto mailbox = parseMailboxUrl(c.url, problem);
    ASSERT_TRUE(mailbox) << c.url << ": " << problem;
    auto account = accountFromUrl(*mailbox);
    EXPECT_EQ(account.security, c.security) << c.url;
    EXPECT_EQ(account.port, c.port) << c.url;
    EXPECT_EQ(account.user, "ann") << c.url;
  }
}

}  // namespace
}  // namespace tollgate::platform::imap
