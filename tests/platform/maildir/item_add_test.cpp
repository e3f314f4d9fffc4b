// ItemAdd: inotify tells of messages that arrive, once each, on the loop's
// thread.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "maildir_fixture.h"

namespace tollgate::platform::maildir::testing {
namespace {

class ItemAddTest : public MaildirTest {
 protected:
  void listen(MailFolder& folder) {
    subscription_ = folder.Items()->ItemAdd().subscribe([this](std::shared_ptr<Item> item) {
      arrived_.push_back(item->EntryID() + " " + asMail(item)->Subject());
    });
  }
  // Lets the loop deliver whatever the file system reported by now.
  std::vector<std::string> arrivals() {
    loop_.waitMilliseconds(150);
    return std::exchange(arrived_, {});
  }

  Subscription subscription_;
  std::vector<std::string> arrived_;
};

TEST_F(ItemAddTest, EachArrivingMessageIsReportedOnce) {
  place(message("a@x.org", "b@x.org", "old"), "0.M1P1.h", "S");
  listen(*inbox());
  deliver(message("a@x.org", "b@x.org", "renamed in"), "1.M1P1.h");
  writeFile(root_ / "new" / "2.M1P1.h", message("a@x.org", "b@x.org", "written in place"));
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"1.M1P1.h renamed in", "2.M1P1.h written in place"}));

  // Another reader takes them to cur/ and changes flags: no new mail.
  std::filesystem::rename(root_ / "new" / "1.M1P1.h", root_ / "cur" / "1.M1P1.h:2,S");
  std::filesystem::rename(root_ / "cur" / "1.M1P1.h:2,S", root_ / "cur" / "1.M1P1.h:2,RS");
  std::filesystem::rename(root_ / "cur" / "0.M1P1.h:2,S", root_ / "cur" / "0.M1P1.h:2,FS");
  writeFile(root_ / "new" / "2.M1P1.h", message("a@x.org", "b@x.org", "rewritten"));
  EXPECT_TRUE(arrivals().empty());

  subscription_.reset();
  deliver(message("a@x.org", "b@x.org", "unheard"), "3.M1P1.h");
  EXPECT_TRUE(arrivals().empty());
}

TEST_F(ItemAddTest, MovesIntoTheFolderArriveButTheStoresOwnBookkeepingDoesNot) {
  auto quarantined = inbox()->AddFolder("Quarantined");
  deliver(message("a@x.org", "b@x.org", "held"), "1.M1P1.h", root_ / ".Quarantined");
  deliver(message("a@x.org", "b@x.org", "other"), "2.M1P1.h", root_ / ".Quarantined");
  deliver(message("a@x.org", "b@x.org", "here"), "3.M1P1.h");
  listen(*inbox());

  onlyMailIn(*inbox())->Copy();
  auto here = mailWithId(*inbox(), "3.M1P1.h");
  here->SetUnRead(false);
  here->Save();
  EXPECT_TRUE(arrivals().empty()) << "a copy and a flag change are no arrivals";

  auto released = mailWithId(*quarantined, "1.M1P1.h")->Move(*inbox());
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"1.M1P1.h held"}));
  asMail(released)->Move(*quarantined);
  EXPECT_TRUE(arrivals().empty());
  mailWithId(*quarantined, "1.M1P1.h")->Move(*inbox());
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"1.M1P1.h held"})) << "back again is a new arrival";

  // Another program moves one in.
  std::filesystem::rename(root_ / ".Quarantined" / "new" / "2.M1P1.h", root_ / "cur" / "2.M1P1.h:2,");
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"2.M1P1.h other"}));
}

// Postfix, procmail, maildrop and qmail finish a message in tmp/, link it
// into new/ and remove the tmp/ name: the folder sees only IN_CREATE. A
// writer that fills the file in place must not be screened half-way.
TEST_F(ItemAddTest, LinkedMessagesArriveAndOnesWrittenInPlaceArriveWhenClosed) {
  listen(*inbox());
  for (const char* sub : {"new", "cur"}) {
    const std::string name = std::string("linked-") + sub;
    writeFile(root_ / "tmp" / name, message("a@x.org", "b@x.org", name));
    std::filesystem::create_hard_link(root_ / "tmp" / name,
                                      root_ / sub / (std::string(sub) == "cur" ? name + ":2," : name));
    std::filesystem::remove(root_ / "tmp" / name);
  }
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"linked-new linked-new", "linked-cur linked-cur"}));

  const auto path = root_ / "new" / "slow.M1P1.h";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const std::string head = "From: a@x.org\r\nTo: b@x.org\r\n";
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  EXPECT_TRUE(arrivals().empty()) << "a file still open for writing has not arrived";
  const std::string rest = "Subject: complete\r\n\r\nHello.\r\n";
  ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(fd);
  EXPECT_EQ(arrivals(), (std::vector<std::string>{"slow.M1P1.h complete"}));
}

// When the kernel's event queue overflows, the events are lost; listing the
// folder again finds every message once.
TEST_F(ItemAddTest, AnOverflowingEventQueueIsMadeUpForByListingTheFolder) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limitFile >> limit) || limit > 100000) GTEST_SKIP() << "the event queue is too long to overflow here";
  int count = 0;
  subscription_ = inbox()->Items()->ItemAdd().subscribe([&](std::shared_ptr<Item>) { ++count; });
  writeFile(root_ / "tmp" / "one", message("a@x.org", "b@x.org", "many"));
  const long links = limit + 500;
  for (long i = 0; i < links; ++i)
    std::filesystem::create_hard_link(root_ / "tmp" / "one", root_ / "new" / ("many." + std::to_string(i)));
  for (int waited = 0; waited < 100 && count < links; ++waited) loop_.waitMilliseconds(100);
  loop_.waitMilliseconds(100);
  EXPECT_EQ(count, links);
}

}  // namespace
}  // namespace tollgate::platform::maildir::testing
