// What an SMTP URL asks of the way to the server: a login must never cross
// a network unprotected, so only smtp:// to this machine may go without TLS.
#include "platform/store_common/smtp_url.h"

#include <gtest/gtest.h>

namespace tollgate::platform::store_common {
namespace {

TEST(SmtpTransport, OnlyPlainSmtpToThisMachineGoesWithoutTls) {
  struct Case {
    const char* url;
    bool requireTls;
  } cases[] = {
      {"smtp://mail.example.org:587", true}, {"smtps://mail.example.org:465", true},
      {"smtps://127.0.0.1:465", true},       {"smtp://10.0.0.1", true},
      {"smtp://127.0.0.1:25", false},        {"smtp://localhost/", false},
      {"smtp://[::1]:2525", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(isSmtpUrl(c.url)) << c.url;
    auto transport = smtpTransport(c.url);
    EXPECT_EQ(transport.kind, TransportOptions::Kind::Smtp) << c.url;
    EXPECT_EQ(transport.url, c.url);
    EXPECT_EQ(transport.requireTls, c.requireTls) << c.url;
  }
  EXPECT_FALSE(isSmtpUrl("/usr/sbin/sendmail"));
  EXPECT_FALSE(isSmtpUrl("imaps://ann@mail.example.org"));
}

}  // namespace
}  // namespace tollgate::platform::store_common
