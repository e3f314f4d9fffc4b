/*
 * Tests the in-memory mail store: folder lookup and creation, the filter forms Restrict accepts,
 * move and delete, sending and cancelling a send, event delivery, and fault injection through
 * failNext. Each test gets a fresh fixture whose store runs on a FakeEventLoop driven by a
 * FakeClock, so events fire only when the test calls processPending.
 */
#include "platform/memory/memory_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/memory/fake_time.h"
#include "support/error_of.h"

namespace tollgate::platform::memory {
namespace {

class MemoryStoreTest : public ::testing::Test {
 protected:
  // Returns true only for an Error; any other exception escapes and fails the test.
  template <class Call>
  static bool raises(Call call) {
    try {
      call();
    } catch (const Error&) {
      return true;
    }
    return false;
  }

  // Subjects in the order itemsOf yields them, which the Restrict cases compare against exactly.
  static std::vector<std::string> subjectsOf(ItemCollection& items) {
    std::vector<std::string> subjects;
    for (auto& item : itemsOf(items)) subjects.push_back(item->Subject());
    return subjects;
  }

  FakeClock clock;
  FakeEventLoop loop{clock};
  MemoryStore store{loop};
  // Member order matters: each member is built from the ones declared before it.
  std::shared_ptr<MailFolder> inbox = store.defaultFolder(olFolderInbox);
};

TEST_F(MemoryStoreTest, SubfoldersAreFoundByNameAndCreated) {
  // Looking up a missing name throws a mail-store error whose description quotes the name.
  auto missing = errorOf([&] { inbox->Subfolder("Quarantined"); });
  EXPECT_EQ(missing.number(), errors::kMailStore);
  EXPECT_NE(missing.description().find("\"Quarantined\""), std::string::npos) << missing.description();

  auto created = inbox->AddFolder("Quarantined");
  EXPECT_EQ(created->Name(), "Quarantined");
  // Names match without regard to case, both for lookup and for the duplicate check below;
  // folderAt takes a slash-separated path.
  EXPECT_EQ(inbox->Subfolder("quarantined")->EntryID(), created->EntryID());
  EXPECT_EQ(store.folderAt("Inbox/Quarantined")->EntryID(), created->EntryID());
  EXPECT_EQ(errorOf([&] { inbox->AddFolder("QUARANTINED"); }).number(), errors::kMailStore);
  EXPECT_EQ(inbox->Subfolders().size(), 1u);
}

TEST_F(MemoryStoreTest, RestrictAppliesTheThreeFilterForms) {
  store.addMessage(*inbox, {.subject = "a", .senderName = "Bob", .to = "Ann Lee", .unread = true});
  store.addMessage(*inbox, {.subject = "b", .senderName = "Carol", .to = "Ann Lee; Bob", .unread = false});
  store.addMessage(*inbox, {.subject = "c", .sender = AddressEntry{"SMTP", "carol@example.org", "Carol"},
                            .to = "bob@example.org", .unread = true});
  struct Case {
    const char* filter;
    std::vector<std::string> want;
  } cases[] = {
      {"[UnRead] = true", {"a", "c"}},
      {"[UnRead] = false", {"b"}},
      {"[To] = 'ANN LEE'", {"a"}},
      {"[SenderName] = 'carol'", {"b", "c"}},  // c names its sender only in the address entry
  };
  auto items = inbox->Items();
  for (auto& c : cases) EXPECT_EQ(subjectsOf(*items->Restrict(c.filter)), c.want) << c.filter;

  // A property outside the three forms is rejected with kInvalidProcedureCall rather than matching
  // nothing.
  EXPECT_EQ(errorOf([&] { items->Restrict("[Subject] = 'a'"); }).number(), errors::kInvalidProcedureCall);
}

TEST_F(MemoryStoreTest, MoveReturnsTheMovedItemAndTheOldSnapshotLosesIt) {
  auto quarantined = inbox->AddFolder("Quarantined");
  auto item = store.addMessage(*inbox, {.subject = "held"});
  auto id = item->EntryID();
  // Taken before the move: it keeps its count, but its slot turns null once the item has gone.
  // Positions are 1-based, and one past the count raises kSubscriptOutOfRange.
  auto snapshot = inbox->Items();

  // The injected failure makes the next Move throw this error, and the item must stay in the
  // Inbox.
  store.failNext("Item.Move", Error(-1, "disk full"));
  EXPECT_EQ(errorOf([&] { item->Move(*quarantined); }).description(), "disk full");
  EXPECT_EQ(store.folderOf(id), "Inbox");

  auto moved = item->Move(*quarantined);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->EntryID(), id);
  EXPECT_EQ(store.folderOf(id), "Quarantined");
  EXPECT_EQ(snapshot->Count(), 1);
  EXPECT_EQ(snapshot->At(1), nullptr);
  EXPECT_EQ(errorOf([&] { snapshot->At(2); }).number(), errors::kSubscriptOutOfRange);
  EXPECT_EQ(subjectsOf(*quarantined->Items()), std::vector<std::string>{"held"});
  EXPECT_EQ(inbox->Items()->Count(), 0);
}

TEST_F(MemoryStoreTest, DeleteMovesToDeletedItemsThenRemoves) {
  auto item = store.addMessage(*inbox, {.subject = "spam"});
  auto id = item->EntryID();
  item->Delete();
  EXPECT_EQ(store.folderOf(id), "Deleted Items");
  // Deleting from Deleted Items removes the item entirely, after which folderOf gives an empty
  // string.
  store.defaultFolder(olFolderDeletedItems)->Items()->At(1)->Delete();
  EXPECT_EQ(store.folderOf(id), "");
}

TEST_F(MemoryStoreTest, SentMailIsRecordedAndAUserSendCanBeCancelled) {
  auto mail = store.application()->CreateItem(olMailItem);
  mail->SetTo("ann@example.org");
  mail->SetSubject("Your mail is held");
  mail->Send();
  ASSERT_EQ(store.sentMail().size(), 1u);
  EXPECT_EQ(store.sentMail()[0].subject, "Your mail is held");
  EXPECT_EQ(store.sentMail()[0].to, "ann@example.org");
  EXPECT_EQ(store.folderOf(mail->EntryID()), "Sent Items");

  // A subscriber that sets cancel makes userSends return false and adds nothing to sentMail; sub
  // holds the subscription for the rest of the test.
  auto sub = store.application()->ItemSend().subscribe([](std::shared_ptr<Item>, bool& cancel) { cancel = true; });
  EXPECT_FALSE(store.userSends(store.application()->CreateItem(olMailItem)));
  EXPECT_EQ(store.sentMail().size(), 1u);
}

TEST_F(MemoryStoreTest, ItemAddArrivesThroughTheEventLoop) {
  std::vector<std::string> arrived;
  auto sub = inbox->Items()->ItemAdd().subscribe([&](std::shared_ptr<Item> item) { arrived.push_back(item->Subject()); });
  store.deliver({.subject = "new"});
  // ItemAdd is queued on the loop, not fired inside deliver.
  EXPECT_TRUE(arrived.empty()) << "delivered synchronously";
  loop.processPending();
  EXPECT_EQ(arrived, std::vector<std::string>{"new"});

  // Resetting the handle unsubscribes, so the second delivery reaches no one.
  sub.reset();
  store.deliver({.subject = "unheard"});
  loop.processPending();
  EXPECT_EQ(arrived.size(), 1u);
}

TEST_F(MemoryStoreTest, FailNextFailsExactlyTheCallsAskedFor) {
  auto item = store.addMessage(*inbox, {.subject = "x"});
  auto failures = [&](int calls) {
    int failed = 0;
    for (int i = 0; i < calls; ++i)
      if (raises([&] { item->Subject(); })) ++failed;
    return failed;
  };
  // Without a count, failNext fails just the next call; a count of 2 fails two calls, 0 fails
  // none, and -1 fails every call until clearFaults.
  store.failNext("Item.Subject", Error(-5, "boom"));
  auto e = errorOf([&] { item->Subject(); });
  EXPECT_EQ(e.number(), -5);
  EXPECT_EQ(e.description(), "boom");
  EXPECT_EQ(failures(3), 0);

  store.failNext("Item.Subject", Error(-5, "boom"), 2);
  EXPECT_EQ(failures(4), 2);
  store.failNext("Item.Subject", Error(-5, "boom"), 0);
  EXPECT_EQ(failures(2), 0);
  store.failNext("Item.Subject", Error(-5, "boom"), -1);
  EXPECT_EQ(failures(5), 5);
  store.clearFaults();
  EXPECT_EQ(failures(1), 0);
}

}  // namespace
}  // namespace tollgate::platform::memory
