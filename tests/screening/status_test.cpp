/*
 * Checks two TollgateMain steps against the memory store. setStatus stamps the "TG Action" user
 * property, adding it when the item has none, and saves the item when asked. Faults injected into
 * single store calls show that each failing call is passed over while the later steps still run.
 * getFolder finds or makes a named subfolder under the Inbox and holds it in the member of that
 * name, keeping what it held when creation fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/memory_fixture.h"

namespace tollgate {
namespace {

using platform::Error;
using platform::memory::MessageData;

class SetStatusTest : public MemoryFixture {};

TEST_F(SetStatusTest, CreatesTheTextPropertyThenReplacesItsValue) {
  auto item = inboxMessage({.subject = "Lunch?"});
  tg.setStatus(&item, "arrived", true);
  EXPECT_EQ(storedProperty(item, "TG Action"), "arrived");

  tg.setStatus(&item, "approved", true);
  // After two calls there is one property: the second call finds the existing property and
  // replaces its value rather than adding another.
  const auto& stored = store.stored(item.entryId());
  ASSERT_EQ(stored.userProperties.size(), 1u);
  EXPECT_EQ(stored.userProperties[0], (std::pair<std::string, std::string>{"TG Action", "approved"}));
  EXPECT_EQ(stored.subject, "Lunch?");
  EXPECT_TRUE(item.saved());

  // A null item must be tolerated; the test only needs the call to return.
  tg.setStatus(nullptr, "ignored", true);  // nothing to stamp
}

TEST_F(SetStatusTest, WithoutSaveTheStampWaitsForTheNextSave) {
  auto item = inboxMessage({.subject = "Lunch?"});
  tg.setStatus(&item, "challenged", false);
  EXPECT_EQ(item.findUserProperty("TG Action")->Value(), "challenged");
  EXPECT_EQ(storedProperty(item, "TG Action"), std::nullopt);
  EXPECT_FALSE(item.saved());

  item.save();
  EXPECT_EQ(storedProperty(item, "TG Action"), "challenged");
}

// Traced cases: a failed find reads as no property, so one is added and holds "junk". If adding
// fails too, nothing is stored but the save still runs. A failed SetValue leaves the added
// property empty. Subject read or write failures leave the stamp alone. A failed save keeps
// everything off the store.
TEST_F(SetStatusTest, EachFailingStepIsSkipped) {
  struct Case {
    std::vector<const char*> failing;
    std::optional<std::string> wantStatus;  // as stored
    bool wantSaved;
  } cases[] = {
      {{"MailItem.FindUserProperty"}, "junk", true},
      {{"MailItem.FindUserProperty", "MailItem.AddUserProperty"}, std::nullopt, true},
      {{"UserProperty.SetValue"}, "", true},
      {{"Item.Subject"}, "junk", true},
      {{"MailItem.SetSubject"}, "junk", true},
      {{"Item.Save"}, std::nullopt, false},
  };
  for (auto& c : cases) {
    std::string label;
    for (auto* op : c.failing) label += std::string(op) + " ";
    auto item = inboxMessage({.subject = "Lunch?"});
    item.setUnRead(false);  // a pending change shows whether the save ran
    for (auto* op : c.failing) store.failNext(op, Error(-1, "injected"));

    tg.setStatus(&item, "junk", true);

    // Faults are cleared first so the checks' own reads are not hit by any fault left unused.
    store.clearFaults();
    EXPECT_EQ(storedProperty(item, "TG Action"), c.wantStatus) << label;
    const auto& stored = store.stored(item.entryId());
    EXPECT_EQ(!stored.unread, c.wantSaved) << label;
    EXPECT_EQ(stored.subject, "Lunch?") << label;
    EXPECT_EQ(item.subject(), "Lunch?") << label;
  }
}

class GetFolderTest : public MemoryFixture {
 protected:
  // This fixture starts without the Quarantined and Prescreened subfolders.
  GetFolderTest() : MemoryFixture(Subfolders::Missing) {}
};

TEST_F(GetFolderTest, CreatesMissingSubfoldersUnderTheInboxAndHoldsThem) {
  tg.getFolder("Quarantined");
  tg.getFolder("Prescreened");
  ASSERT_TRUE(tg.Quarantined);
  ASSERT_TRUE(tg.Prescreened);
  EXPECT_EQ(tg.Quarantined->EntryID(), store.folderAt("Inbox/Quarantined")->EntryID());
  EXPECT_EQ(tg.Prescreened->EntryID(), store.folderAt("Inbox/Prescreened")->EntryID());
}

TEST_F(GetFolderTest, ReusesAnExistingSubfolder) {
  auto existing = tg.Inbox->AddFolder("Quarantined");
  tg.getFolder("Quarantined");
  ASSERT_TRUE(tg.Quarantined);
  EXPECT_EQ(tg.Quarantined->EntryID(), existing->EntryID());
  // Reusing the folder adds no second folder of the same name.
  EXPECT_EQ(tg.Inbox->Subfolders().size(), 1u);
}

TEST_F(GetFolderTest, KeepsTheHeldFolderWhenCreationFails) {
  auto held = tg.Outbox;
  tg.Quarantined = held;
  store.failNext("Folder.AddFolder", Error(-1, "store is read-only"));
  tg.getFolder("Quarantined");
  EXPECT_EQ(tg.Quarantined, held);
  EXPECT_TRUE(tg.Inbox->Subfolders().empty());
}

}  // namespace
}  // namespace tollgate
