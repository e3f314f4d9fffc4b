// The text that names a mailbox: each kind with its defaults.
#include "platform/mailbox_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tollgate::platform {
namespace {

// An imaps text without a port gets TLS and port 993, and one problem string is reused for every
// parse so a failed ASSERT prints the reason.
TEST(ParseMailboxUrl, NamesTheMailboxWithItsDefaults) {
  std::string problem;
  auto imaps = parseMailboxUrl("imaps://ann@mail.example.org", problem);
  ASSERT_TRUE(imaps) << problem;
  EXPECT_TRUE(imaps->imap && imaps->tls);
  EXPECT_EQ(imaps->user, "ann");
  EXPECT_EQ(imaps->host, "mail.example.org");
  EXPECT_EQ(imaps->port, 993);
  // The user keeps its own at sign, so the host starts after the last one, and the given port 1143
  // replaces the default.
  auto imap = parseMailboxUrl("imap://ann@example.org@127.0.0.1:1143/", problem);
  ASSERT_TRUE(imap) << problem;
  EXPECT_FALSE(imap->tls);
  EXPECT_EQ(imap->user, "ann@example.org");
  EXPECT_EQ(imap->port, 1143);
  auto maildir = parseMailboxUrl("maildir:/srv/mail/ann", problem);
  ASSERT_TRUE(maildir) << problem;
  EXPECT_FALSE(maildir->imap);
  EXPECT_EQ(maildir->maildir, "/srv/mail/ann");
  // An empty text is still a successful parse, naming neither a maildir nor an IMAP mailbox.
  auto none = parseMailboxUrl("", problem);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->maildir.empty() && !none->imap);
}

}  // namespace
}  // namespace tollgate::platform
