/*
 * Tests how ContactLists changes the approved, banned and mailing-list tables together with their
 * caches, through ContactsFixture's tg object, scripted UI and sql helper. When an address already
 * sits on a conflicting list the user gets one Yes/No box per list; each Yes moves the row at
 * once, and a No stops the change. An entry already on the target list brings a notice that
 * depends on the folder the explorer shows and on whether the approval comes from sending. The
 * tests also check how names are stored, how banSender takes the sender's address, and that an
 * empty address or a closed connection changes nothing.
 */
#include <gtest/gtest.h>

#include "support/contacts_fixture.h"

namespace tollgate {
namespace {

namespace answer = platform::answer;
namespace mb = platform::mb;

using Rows = std::vector<std::pair<std::string, std::string>>;

class ListChangesTest : public ContactsFixture {
 protected:
  ListChangesTest() {
    installDatabase();
    createCaches();
    // The duplicate cases switch this explorer's shown folder between the Inbox and a quarantine
    // folder.
    explorer = store.openExplorer(tg.Inbox);
  }

  // A row put straight into a table and its cache, as a cache fill would.
  void listed(const std::string& table, CHashTable* cache, const std::string& email) {
    // Going around ContactLists lets a test set up a conflict that the lists meet only through
    // their tables and caches.
    sql("INSERT INTO " + table + " (email, name) VALUES (?, 'x')", {email});
    cache->Add(email, "+");
  }

  Rows rows(const std::string& table) {
    Rows out;
    // Ordered by rowid so the comparison does not depend on lookup order.
    for (auto rs = sql("SELECT email, name FROM " + table + " ORDER BY rowid"); !rs->Eof(); rs->MoveNext())
      out.emplace_back(rs->Field("email").text(), rs->Field("name").text());
    return out;
  }

  std::shared_ptr<platform::memory::MemoryExplorer> explorer;
};

TEST_F(ListChangesTest, ApprovingABannedAddressAsksFirst) {
  // No runs first and sets up the banned row. The No leaves that row in place, so the Yes pass
  // meets the same conflict without listing it again.
  for (int reply : {answer::kNo, answer::kYes}) {
    SCOPED_TRACE(reply == answer::kYes ? "Yes" : "No");
    ui.clear();
    if (reply == answer::kNo) listed("TBANNED", tg.lists().cache(ContactList::kBanned), "ann@example.org");
    ui.expectBox(reply);
    bool approved = tg.approveSenderEx("ann@example.org", "Ann");

    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, "Address [ ann@example.org ] has already been banned senders. Change status to approved?");
    EXPECT_EQ(ui.boxes()[0].buttons, mb::kYesNo);
    EXPECT_EQ(ui.boxes()[0].title, "Tollgate");
    EXPECT_EQ(approved, reply == answer::kYes);
    // Yes removes the banned row and its cache entry and adds the approval to table and cache; No
    // leaves all four as they were.
    EXPECT_EQ(rows("TBANNED").empty(), reply == answer::kYes);
    EXPECT_EQ(tg.lists().cache(ContactList::kBanned)->Exists("ann@example.org"), reply == answer::kNo);
    EXPECT_EQ(rows("TAPPROVED"), (reply == answer::kYes ? Rows{{"ann@example.org", "Ann"}} : Rows{}));
    EXPECT_EQ(tg.lists().cache(ContactList::kApproved)->Exists("ANN@EXAMPLE.ORG"), reply == answer::kYes);
  }
}

TEST_F(ListChangesTest, BannedAndMailingListAsksTwiceAndStopsAtNo) {
  listed("TBANNED", tg.lists().cache(ContactList::kBanned), "list@example.org");
  listed("TGROUP", tg.lists().cache(ContactList::kBulk), "list@example.org");
  ui.expectBox(answer::kYes, "banned senders");
  // Answers are used in order: the banned question first, then the mailing-list one.
  ui.expectBox(answer::kNo, "Address [ list@example.org ] has already been mailing list. Change status to approved?");

  EXPECT_FALSE(tg.approveSenderEx("list@example.org", "List"));
  EXPECT_TRUE(ui.exhausted());
  // The Yes to the banned question had already taken effect when the No stopped the approval.
  EXPECT_TRUE(rows("TBANNED").empty());  // the first answer stands
  EXPECT_FALSE(tg.lists().cache(ContactList::kBanned)->Exists("list@example.org"));
  EXPECT_EQ(rows("TGROUP").size(), 1u);
  EXPECT_TRUE(tg.lists().cache(ContactList::kBulk)->Exists("list@example.org"));
  EXPECT_TRUE(rows("TAPPROVED").empty());
}

TEST_F(ListChangesTest, BanningAnApprovedDomainAsksWithBanWording) {
  listed("TAPPROVED", tg.lists().cache(ContactList::kApproved), "@spam.example");
  ui.expectBox(answer::kYes, "Address [ @spam.example ] has already been approved. Change status to banned?");
  // The same question with the wording reversed. Yes moves the domain from approved to banned in
  // both table and cache.
  EXPECT_TRUE(tg.banDomain("@spam.example", "domain"));
  EXPECT_TRUE(rows("TAPPROVED").empty());
  EXPECT_FALSE(tg.lists().cache(ContactList::kApproved)->Exists("@spam.example"));
  EXPECT_EQ(rows("TBANNED"), (Rows{{"@spam.example", "domain"}}));
  EXPECT_TRUE(tg.lists().cache(ContactList::kBanned)->Exists("@SPAM.EXAMPLE"));
}

TEST_F(ListChangesTest, Duplicates) {
  struct Case {
    const char* label;
    bool ban;
    const char* name;
    bool inQuarantineView;
    bool approvingOnSend;
    bool want;
    const char* notice;  // "" for none
  } cases[] = {
      {"approve, Inbox view", false, "Ann", false, false, true, "Account already approved."},
      {"approve, quarantine view", false, "Ann", true, false, true, ""},
      {"approve while approving on send", false, "Ann", false, true, false, ""},
      {"approve domain", false, "domain", false, false, true, "Domain [ @example.org ] already approved."},
      {"ban, Inbox view", true, "Ann", false, false, true, "Account already banned."},
      {"ban, quarantine view", true, "Ann", true, false, true, ""},
      {"ban domain", true, "domain", false, false, true, "Domain [ @example.org ] already banned."},
      {"ban while approving on send", true, "Ann", false, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ui.clear();
    auto* cache = tg.lists().cache(c.ban ? ContactList::kBanned : ContactList::kApproved);
    std::string entry = std::string(c.name) == "domain" ? "@example.org" : "ann@example.org";
    // Each case starts with both tables empty and one row in the target table. The cache is
    // cleared so the entry is found only in the table.
    for (const char* table : {"TAPPROVED", "TBANNED"}) sql(std::string("DELETE FROM ") + table);
    sql(std::string("INSERT INTO ") + (c.ban ? "TBANNED" : "TAPPROVED") + " (email, name) VALUES (?, 'x')", {entry});
    cache->RemoveAll();  // the cache lags behind the table
    // The shown folder decides the notice: the prescreened view gets none.
    explorer->showFolder(c.inQuarantineView ? tg.Prescreened : tg.Inbox);
    if (*c.notice) ui.expectBox(answer::kOk, c.notice);

    const auto origin = c.approvingOnSend ? ContactLists::kOnSend : ContactLists::kByUser;
    // In these cases an existing entry counts as success and goes back into the cache, unless the
    // call comes from sending, which returns false silently. A notice appears only outside the
    // quarantine view and names the domain for domain entries.
    bool got = c.ban ? tg.lists().banDomain(entry, c.name, origin) : tg.lists().approveSenderEx(entry, c.name, origin);

    EXPECT_EQ(got, c.want);
    // exhausted confirms that an expected notice was actually shown.
    EXPECT_TRUE(ui.exhausted());
    EXPECT_EQ(ui.boxes().size(), *c.notice ? 1u : 0u);
    if (*c.notice) {
      EXPECT_EQ(ui.boxes()[0].text, c.notice);
      EXPECT_EQ(ui.boxes()[0].buttons, mb::kOkOnly);
      EXPECT_EQ(ui.boxes()[0].title, "Tollgate");
    }
    EXPECT_EQ(cache->Exists(entry), c.want);
  }
}

TEST_F(ListChangesTest, StoredNamesAndAddresses) {
  // Values are bound, so an apostrophe in the address is stored as given.
  EXPECT_TRUE(tg.approveSenderEx("o'brien@example.org", "Pat \"PJ\" O'Brien"));
  EXPECT_TRUE(tg.approveSenderEx("nameless@example.org", ""));
  EXPECT_EQ(rows("TAPPROVED"),
            (Rows{{"o'brien@example.org", "Pat *PJ* O*Brien"}, {"nameless@example.org", "?"}}));
  EXPECT_TRUE(tg.lists().cache(ContactList::kApproved)->Exists("O'BRIEN@EXAMPLE.ORG"));
}

TEST_F(ListChangesTest, BanSender) {
  auto message = CMailItem(store.addMessage(*tg.Inbox, {.sender = platform::AddressEntry{"SMTP", " Spam@Example.org ", "S"}}));
  // The sender's address is trimmed and upper-cased before it is stored under the name user
  // banned.
  EXPECT_TRUE(tg.lists().banSender(message));
  EXPECT_EQ(rows("TBANNED"), (Rows{{"SPAM@EXAMPLE.ORG", "user banned"}}));
  EXPECT_TRUE(tg.lists().cache(ContactList::kBanned)->Exists("SPAM@EXAMPLE.ORG"));

  // Banned already: said once (outside the quarantine), and not "added".
  tg.lists().cache(ContactList::kBanned)->RemoveAll();
  // Banning a sender has no quiet on-send form: the notice always comes.
  ui.expectBox(answer::kOk, "Account already banned.");
  // The row is still in the table, so banSender reports false, shows the notice and puts the
  // address back into the cleared cache.
  EXPECT_FALSE(tg.lists().banSender(message));
  EXPECT_TRUE(tg.lists().cache(ContactList::kBanned)->Exists("SPAM@EXAMPLE.ORG"));
  explorer->showFolder(tg.Quarantined);
  // In the quarantine view the same repeat is silent, and exhausted confirms only the one scripted
  // box was used.
  EXPECT_FALSE(tg.lists().banSender(message));
  EXPECT_TRUE(ui.exhausted());
}

TEST_F(ListChangesTest, NothingHappensForAnEmptyAddressOrAClosedDatabase) {
  auto noSender = CMailItem(store.addMessage(*tg.Inbox, {.subject = "no sender"}));
  EXPECT_FALSE(tg.approveSenderEx("", "Ann"));
  EXPECT_FALSE(tg.banDomain("", "domain"));
  // A message without a sender gives no address, so banSender returns false like the empty-address
  // calls.
  EXPECT_FALSE(tg.lists().banSender(noSender));

  // Closing the connection directly leaves ContactLists holding a closed connection. The calls
  // then fail without touching the cache or showing a box.
  tg.lists().connection()->Close();
  EXPECT_FALSE(tg.approveSenderEx("ann@example.org", "Ann"));
  EXPECT_FALSE(tg.banDomain("@example.org", "domain"));
  EXPECT_FALSE(tg.lists().cache(ContactList::kApproved)->Exists("ann@example.org"));
  EXPECT_TRUE(ui.boxes().empty());
}

}  // namespace
}  // namespace tollgate
