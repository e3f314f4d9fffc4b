// ItemAdd: inotify tells of messages that arrive, once each, on the loop's
// thread.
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

}  // namespace
}  // namespace tollgate::platform::maildir::testing
