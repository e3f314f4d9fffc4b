// New mail in the Inbox through IDLE: reported once per message, across
// IDLE renewals and a server restart, while the handler works on the
// store's own connection.
#include <algorithm>
#include <functional>

#include "imap_fixture.h"
#include "platform/error.h"
#include "platform/log.h"

namespace tollgate::platform::imap::testing {
namespace {

using namespace std::chrono_literals;

class ImapNewMailTest : public ImapTest {
 protected:
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      loop_.waitMilliseconds(20);
    }
    return done();
  }
};

TEST_F(ImapNewMailTest, EachNewMessageIsReportedOnceAcrossRenewalsAndARestart) {
  server_.append("INBOX", message("old@example.org", "bob@example.net", "already there"));
  options_.idleRenewal = 300ms;  // several renewals within the test
  auto held = inbox()->AddFolder("Held");
  std::vector<std::string> reported;
  auto items = inbox()->Items();
  auto subscription = items->ItemAdd().subscribe([&](std::shared_ptr<Item> item) {
    auto mail = asMail(item);
    reported.push_back(mail->Subject());
    // The handler screens on the store's connection while the watch idles on its own.
    mail->Move(*held);
  });

  server_.append("INBOX", message("ann@example.org", "bob@example.net", "one"));
  ASSERT_TRUE(waitFor([&] { return reported.size() == 1; })) << "no ItemAdd through IDLE";
  loop_.waitMilliseconds(1000);  // renewals report nothing again
  EXPECT_EQ(reported, std::vector<std::string>{"one"});

  // Mail that comes while the store is cut off is reported after it connects
  // again. The watch being cut off and made again is routine: info, no warning.
  std::vector<std::string> info;
  platform::log::setSink([&](platform::log::Level level, const std::string& line) {
    if (level == platform::log::Level::Info) info.push_back(line);
  });
  server_.kill();
  server_.start();
  server_.append("INBOX", message("ann@example.org", "bob@example.net", "two"));
  server_.append("INBOX", message("ann@example.org", "bob@example.net", "three"));
  ASSERT_TRUE(waitFor([&] { return reported.size() >= 3; })) << ::testing::PrintToString(logged_);
  loop_.waitMilliseconds(1500);
  EXPECT_EQ(reported, (std::vector<std::string>{"one", "two", "three"}));
  auto filed = subjectsIn(*held);
  std::sort(filed.begin(), filed.end());
  EXPECT_EQ(filed, (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(subjectsIn(*inbox()), std::vector<std::string>{"already there"});
  platform::log::setSink(nullptr);
  auto says = [](const std::vector<std::string>& lines, const char* what) {
    return std::any_of(lines.begin(), lines.end(), [&](auto& line) { return line.find(what) != std::string::npos; });
  };
  EXPECT_TRUE(says(info, "cut off")) << ::testing::PrintToString(info);
  EXPECT_TRUE(says(info, "watched for again")) << ::testing::PrintToString(info);
  EXPECT_FALSE(says(logged_, "cut off")) << ::testing::PrintToString(logged_);
  EXPECT_FALSE(says(logged_, "watched for again")) << ::testing::PrintToString(logged_);
  for (auto& line : logged_) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// An IDLE outlasts a command's deadline: its renewal ends it with a DONE
// that has a deadline of its own, and the watch goes on uncut.
TEST_F(ImapNewMailTest, AnIdleLongerThanTheDeadlineIsRenewedNotCutOff) {
  options_.account.timeoutSeconds = 1;
  options_.idleRenewal = 2500ms;
  std::vector<std::string> reported;
  auto subscription = inbox()->Items()->ItemAdd().subscribe(
      [&](std::shared_ptr<Item> item) { reported.push_back(asMail(item)->Subject()); });
  loop_.waitMilliseconds(3500);
  server_.append("INBOX", message("ann@example.org", "bob@example.net", "after a renewal"));
  ASSERT_TRUE(waitFor([&] { return !reported.empty(); })) << ::testing::PrintToString(logged_);
  EXPECT_EQ(reported, std::vector<std::string>{"after a renewal"});
  EXPECT_TRUE(logged_.empty()) << ::testing::PrintToString(logged_);
}

// Mail that arrives while the server cannot be reached at all is reported
// once the watch gets through again, after its back-off.
TEST_F(ImapNewMailTest, MailThatCameWhileTheServerWasDownIsReportedWhenItIsBack) {
  std::vector<std::string> reported;
  auto subscription = inbox()->Items()->ItemAdd().subscribe(
      [&](std::shared_ptr<Item> item) { reported.push_back(asMail(item)->Subject()); });
  server_.kill();
  loop_.waitMilliseconds(2500);  // a failed try or two
  server_.start();
  server_.append("INBOX", message("ann@example.org", "bob@example.net", "while down"));
  ASSERT_TRUE(waitFor([&] { return !reported.empty(); }, 20s)) << ::testing::PrintToString(logged_);
  loop_.waitMilliseconds(500);
  EXPECT_EQ(reported, std::vector<std::string>{"while down"});
}

}  // namespace
}  // namespace tollgate::platform::imap::testing
