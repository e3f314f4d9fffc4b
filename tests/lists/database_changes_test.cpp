// The caches follow changes another process makes to the contacts database.
#include <gtest/gtest.h>

#include "support/contacts_fixture.h"

namespace tollgate {
namespace {

class DatabaseChangesTest : public ContactsFixture {
 protected:
  // The caches are filled right after installation, so the first refillIfChanged has nothing to
  // pick up.
  DatabaseChangesTest() {
    installDatabase();
    createCaches();
    tg.cacheTables();
  }
};

TEST_F(DatabaseChangesTest, ChangesOfAnotherConnectionRefillTheCaches) {
  EXPECT_FALSE(tg.lists().refillIfChanged(tg.Quarantined)) << "nothing changed since the fill";

  sql("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"carol@example.com", "Carol"});
  sql("INSERT INTO TBANNED (email, name) VALUES (?, ?)", {"#viagra", "word"});
  // Both inserts come from outside ContactLists and one refill picks them up. The banned row
  // #viagra appears as the address word viagra, without its leading #.
  EXPECT_TRUE(tg.lists().refillIfChanged(tg.Quarantined));
  EXPECT_TRUE(tg.lists().cache(ContactList::kApproved)->Exists("CAROL@EXAMPLE.COM"));
  EXPECT_EQ(tg.lists().bannedWords(BannedIn::kAddress), std::vector<std::string>{"viagra"});
  // After a refill the watched state matches again, so a second call reports nothing.
  EXPECT_FALSE(tg.lists().refillIfChanged(tg.Quarantined));

  sql("DELETE FROM TAPPROVED");
  // A delete also counts as a change, and the refill drops carol from the cache.
  EXPECT_TRUE(tg.lists().refillIfChanged(tg.Quarantined));
  EXPECT_FALSE(tg.lists().cache(ContactList::kApproved)->Exists("carol@example.com"));
}

TEST_F(DatabaseChangesTest, OwnWritesNeedNoRefill) {
  EXPECT_TRUE(tg.approveSenderEx("dave@example.com", "Dave"));
  // A write through the lists updates the cache directly and leaves no change to refill.
  EXPECT_FALSE(tg.lists().refillIfChanged(tg.Quarantined));
  EXPECT_TRUE(tg.lists().cache(ContactList::kApproved)->Exists("dave@example.com"));
}

// An Inbox pass looks first, so a reply from someone approved by another
// process is not held.
TEST_F(DatabaseChangesTest, AnInboxPassSeesApprovalsOfAnotherProcess) {
  // Screening is switched on and a last run is set, so processInbox screens the new message.
  tg.prop_TollgateOn = 1;
  tg.prop_LastRun = "2026-01-01";
  sql("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"carol@example.com", "Carol"});
  auto reply = store.addMessage(*tg.Inbox, {.subject = "Re: Lunch",
                                             .sender = platform::AddressEntry{"SMTP", "carol@example.com", "Carol"},
                                             .to = "Ann Lee"});
  tg.processInbox();
  EXPECT_EQ(store.folderOf(reply->EntryID()), "Inbox");
}

}  // namespace
}  // namespace tollgate
