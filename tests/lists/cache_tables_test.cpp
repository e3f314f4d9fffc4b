/*
 * Tests the filling of the add-in's in-memory lists from the contact database and from the
 * quarantined folder. Each test builds a database through the fixture, adds rows with add or sql,
 * creates the caches, then calls cacheTables or refill and reads the caches back. Keys come back
 * upper-cased, and lookups by Item find them in lower case. Held senders are checked on both
 * paths: cacheTables keeps the first name seen, while refill keeps the last and needs a non-blank
 * one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/contacts_fixture.h"

namespace tollgate {
namespace {

using platform::Variant;
using Strings = std::vector<std::string>;

// Sorts the key texts so tests can compare against a fixed list whatever order Keys yields.
Strings sortedKeys(const CHashTable& table) {
  Strings keys;
  for (const auto& key : table.Keys()) keys.push_back(key.text());
  std::sort(keys.begin(), keys.end());
  return keys;
}

class CacheTablesTest : public ContactsFixture {
 protected:
  // The table name is joined into the statement text while email and name are bound; every row
  // gets the name "?".
  void add(const std::string& table, const std::string& email) {
    sql("INSERT INTO " + table + " (email, name) VALUES (?, ?)", {email, "?"});
  }
};

TEST_F(CacheTablesTest, BannedRowsAreSortedByTheirMark) {
  installDatabase();
  for (const char* entry : {"#free", "$Shop", "bad@example.org", "^win", "!Lottery", "@spam.example", "#cheap", "!"})
    add("TBANNED", entry);
  // Only banned rows are classified; elsewhere a mark is part of the key.
  add("TAPPROVED", "#friends@example.org");
  add("TAPPROVED", "@example.org");
  add("TGROUP", "$list@example.org");
  createCaches();
  tg.cacheTables();

  // For example, "@spam.example" is stored as "@SPAM.EXAMPLE"; marked rows leave the banned cache.
  EXPECT_EQ(sortedKeys(*tg.lists().cache(ContactList::kBanned)), (Strings{"@SPAM.EXAMPLE", "BAD@EXAMPLE.ORG"}));
  EXPECT_EQ(tg.lists().bannedWords(BannedIn::kAddress), (Strings{"free", "cheap"}))
      << "words keep their case and table order";
  EXPECT_EQ(tg.lists().bannedWords(BannedIn::kName), (Strings{"Shop"}));
  EXPECT_EQ(tg.lists().bannedWords(BannedIn::kAddressOrName), (Strings{"win"}));
  EXPECT_EQ(tg.lists().bannedWords(BannedIn::kAnywhere), (Strings{"Lottery", ""}));
  EXPECT_EQ(sortedKeys(*tg.lists().cache(ContactList::kApproved)), (Strings{"#FRIENDS@EXAMPLE.ORG", "@EXAMPLE.ORG"}));
  EXPECT_EQ(sortedKeys(*tg.lists().cache(ContactList::kBulk)), (Strings{"$LIST@EXAMPLE.ORG"}));
  // A lower-case lookup finds the upper-cased key, and an approved entry's value is "+".
  EXPECT_EQ(tg.lists().cache(ContactList::kApproved)->Item("#friends@example.org"), Variant("+"));
  // Approved, banned and held caches expect a hash size of 2000, the bulk cache 1000.
  EXPECT_EQ(tg.lists().cache(ContactList::kApproved)->hashSize(), 2000);
  EXPECT_EQ(tg.lists().cache(ContactList::kBanned)->hashSize(), 2000);
  EXPECT_EQ(tg.lists().cache(ContactList::kBulk)->hashSize(), 1000);
  EXPECT_EQ(tg.lists().heldSenders()->hashSize(), 2000);
}

TEST_F(CacheTablesTest, RefillReflectsTheTablesAsTheyAreNow) {
  installDatabase();
  add("TAPPROVED", "old@example.org");
  add("TBANNED", "#free");
  createCaches();
  tg.cacheTables();
  sql("DELETE FROM TAPPROVED");
  add("TAPPROVED", "new@example.org");
  tg.cacheTables();

  EXPECT_EQ(sortedKeys(*tg.lists().cache(ContactList::kApproved)), (Strings{"NEW@EXAMPLE.ORG"}));
  EXPECT_EQ(tg.lists().bannedWords(BannedIn::kAddress), (Strings{"free"})) << "words are not listed twice";
}

// A table made elsewhere may hold the same address in two cases; the
// cache keeps one entry and the fill goes on past the refused one.
TEST_F(CacheTablesTest, RowsDifferingOnlyInCaseGiveOneEntry) {
  createDatabase({"CREATE TABLE TAPPROVED (email TEXT, name TEXT)", "CREATE TABLE TBANNED (email TEXT, name TEXT)",
                  "CREATE TABLE TGROUP (email TEXT, name TEXT)"});
  for (const char* entry : {"ann@example.org", "ANN@example.org", "", "bob@example.org"}) add("TAPPROVED", entry);
  sql("INSERT INTO TAPPROVED (email, name) VALUES (NULL, 'no address')");
  createCaches();
  tg.cacheTables();
  EXPECT_EQ(sortedKeys(*tg.lists().cache(ContactList::kApproved)), (Strings{"ANN@EXAMPLE.ORG", "BOB@EXAMPLE.ORG"}));
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(CacheTablesTest, HeldSendersComeFromTheQuarantinedFolder) {
  installDatabase();
  // Spaces around address and name are trimmed; a message without a sender is skipped.
  holdMessage(" ann@example.org ", " Ann First ");
  holdMessage("ANN@EXAMPLE.ORG", "Ann Later");
  holdMessage("bob@example.org", "");
  store.addMessage(*tg.Quarantined, {.subject = "no sender"});
  holdMessage("carol@example.org", "Carol");
  createCaches();
  tg.cacheTables();

  EXPECT_EQ(sortedKeys(*tg.lists().heldSenders()),
            (Strings{"ANN@EXAMPLE.ORG", "BOB@EXAMPLE.ORG", "CAROL@EXAMPLE.ORG"}));
  EXPECT_EQ(tg.lists().heldSenders()->Item("ann@example.org"), Variant("Ann First")) << "the first held message names";
  EXPECT_EQ(tg.lists().heldSenders()->Item("bob@example.org"), Variant(""));
}

// At start-up a sender needs a display name, and the last held message
// names the sender.
TEST_F(CacheTablesTest, RebuildAtStartUpTakesTheLaterNameAndNeedsOne) {
  holdMessage("ann@example.org", "Ann First");
  holdMessage("bob@example.org", "  ");
  holdMessage(" ANN@example.org", " Ann Later ");
  store.addMessage(*tg.Quarantined, {.subject = "no sender"});
  createCaches();
  // This entry is not in the folder, so refill must empty the cache first; bob's blank name keeps
  // him out too.
  tg.lists().hold("stale@example.org", "Stale");
  tg.lists().refill(tg.Quarantined);

  EXPECT_EQ(sortedKeys(*tg.lists().heldSenders()), (Strings{"ANN@EXAMPLE.ORG"}));
  EXPECT_EQ(tg.lists().heldSenders()->Item("ann@example.org"), Variant("Ann Later"));
}

TEST_F(CacheTablesTest, WithoutDatabaseOrCachesNothingBreaks) {
  // Opening a missing database shows one OK box whose text holds "not found".
  ui.expectBox(platform::answer::kOk, "not found");
  tg.lists().open(tg.prop_DatabasePath);
  tg.cacheTables();  // the caches do not exist yet
  tg.lists().refill(tg.Quarantined);
  holdMessage("ann@example.org", "Ann");
  createCaches();
  // Words left from an earlier fill must be cleared even when no database is open.
  tg.lists().bannedWords(BannedIn::kAnywhere) = {"left over"};
  tg.cacheTables();

  EXPECT_EQ(tg.lists().cache(ContactList::kApproved)->Count(), 0);
  EXPECT_TRUE(tg.lists().bannedWords(BannedIn::kAnywhere).empty());
  EXPECT_EQ(sortedKeys(*tg.lists().heldSenders()), (Strings{"ANN@EXAMPLE.ORG"}))
      << "held senders do not need the database";
}

// Another program writing to the database does not keep the lists from
// loading: the committed rows are read while its transaction is open.
TEST_F(CacheTablesTest, AnotherWriterDoesNotBlockTheFill) {
  installDatabase();
  add("TAPPROVED", "ann@example.org");
  // An open write transaction holds the uncommitted row; the fill must read only committed rows
  // and not wait for the lock.
  sql("BEGIN IMMEDIATE");
  add("TAPPROVED", "uncommitted@example.org");
  createCaches();
  tg.cacheTables();
  sql("COMMIT");
  EXPECT_EQ(sortedKeys(*tg.lists().cache(ContactList::kApproved)), (Strings{"ANN@EXAMPLE.ORG"}));
}

}  // namespace
}  // namespace tollgate
