/*
 * These tests check what happens when a held sender is released by a reply that carries the
 * codeword, and also the approval notice and the banner layout. The fixture sets up the database
 * and caches, marks Bob as held, and sets the notice subject and body templates. hold() files a
 * message in Quarantined with a "TG Action" property and an optional "Challenge" codeword, and
 * reply() puts Bob's answer in the Inbox. releaseSender then decides what happens to each held
 * message from its codeword. property() and approvedRows() read back the stored properties and the
 * TAPPROVED rows for the checks.
 */
#include <gtest/gtest.h>

#include "challenge/texts.h"
#include "support/contacts_fixture.h"

namespace tollgate {
namespace {

using namespace std::chrono;
using platform::AddressEntry;

class ReleaseTest : public ContactsFixture {
 protected:
  ReleaseTest() {
    installDatabase();
    createCaches();
    // Bob is put on the held-senders list; every test that releases him expects him removed from
    // it.
    tg.lists().hold("BOB@EXAMPLE.ORG", "Bob Smith");
    tg.TGS_AT = "#email_sname#, you are approved";
    tg.TGS_A = "Dear #email_sname#, #email_uname# approved [ #email_saddress# ].";
  }

  std::string hold(const std::string& codeword, AddressEntry sender = {"SMTP", "bob@example.org", "Bob Smith"},
                   std::vector<std::pair<std::string, std::string>> properties = {}) {
    properties.emplace_back("TG Action", "quarantined");
    // Passing an empty codeword gives a message that was held but never challenged.
    if (!codeword.empty()) properties.emplace_back("Challenge", codeword);
    return store
        .addMessage(*tg.Quarantined, {.subject = "held", .sender = sender, .to = "Ann Lee", .unread = false,
                                      .userProperties = properties})
        ->EntryID();
  }

  CMailItem reply(AddressEntry sender = {"SMTP", "bob@example.org", "Bob Smith"}) {
    return CMailItem(store.addMessage(*tg.Inbox, {.subject = "Re: reply with NEW", .sender = sender, .to = "Ann Lee"}));
  }

  std::string property(const std::string& entryId, const std::string& name) {
    for (const auto& [key, value] : store.stored(entryId).userProperties)
      if (key == name) return value;
    // "(none)" marks a missing property, which lets the tests check that Challenge was removed on
    // release.
    return "(none)";
  }

  std::vector<std::string> approvedRows() {
    std::vector<std::string> out;
    for (auto rs = sql("SELECT email, name FROM TAPPROVED"); !rs->Eof(); rs->MoveNext())
      out.push_back(rs->Field("email").text() + " / " + rs->Field("name").text());
    return out;
  }
};

// With auto-approve on, released mail goes to the Inbox and Bob gets one "aa - " row. With it off,
// the mail goes to Prescreened with no row and no notice, even when notify is on.
TEST_F(ReleaseTest, ReleasesEveryHeldMessageOfTheSender) {
  struct Case {
    bool autoApprove, notify;
    const char* folder;
    const char* status;
    std::vector<std::string> approved;
    std::size_t notices;
  } cases[] = {
      {true, true, "Inbox", "auto-approved", {"bob@example.org / aa - Bob Smith"}, 1},
      // Approved once per reply, without notice: a second approval would only
      // report the sender as approved already.
      {true, false, "Inbox", "auto-approved", {"bob@example.org / aa - Bob Smith"}, 0},
      {false, true, "Prescreened", "approved", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.notify ? ", notify" : ""));
    // Each case starts from an empty approved table and cache, and re-holds Bob if the previous
    // case's release removed him.
    sql("DELETE FROM TAPPROVED");
    tg.lists().cache(ContactList::kApproved)->RemoveAll();
    if (!tg.lists().heldSenders()->Exists("BOB@EXAMPLE.ORG")) tg.lists().hold("BOB@EXAMPLE.ORG", "Bob Smith");
    tg.prop_AutoApprovePrescreened = c.autoApprove;
    tg.prop_NotifySenderWhenApproved = c.notify;
    auto sentBefore = store.sentMail().size();
    std::vector<std::string> held{hold("NEW"), hold("NEW", {"SMTP", "bob@example.org", "Bob Smith"}, {{"Flag", "mine"}}),
                                  hold("NEW")};

    EXPECT_TRUE(tg.releaseSender(reply(), "Bob Smith", "NEW"));

    for (const auto& id : held) {
      EXPECT_EQ(store.folderOf(id), c.folder);
      const auto& stored = store.stored(id);
      EXPECT_EQ(property(id, "TG Action"), c.status);
      EXPECT_EQ(property(id, "Challenge"), "(none)");
      EXPECT_TRUE(stored.unread);
      EXPECT_TRUE(stored.noAging);
      // Each released message is kept from aging, with an expiry 3660 days past the fixture
      // clock's now.
      EXPECT_EQ(stored.expiry, clockPtr->now() + days(3660));
    }
    EXPECT_EQ(property(held[1], "Flag"), "mine");  // the user's own property stays
    EXPECT_EQ(approvedRows(), c.approved);
    EXPECT_EQ(tg.lists().cache(ContactList::kApproved)->Exists("bob@example.org"), !c.approved.empty());
    EXPECT_EQ(store.sentMail().size() - sentBefore, c.notices);
    EXPECT_FALSE(tg.lists().heldSenders()->Exists("BOB@EXAMPLE.ORG"));
  }
}

// Held messages carrying an older codeword are junked to Deleted Items.
TEST_F(ReleaseTest, OldCodewordsAreJunkedAndTheLastMessageDecides) {
  auto old1 = hold("OLD"), old2 = hold("OLD"), current = hold("NEW");
  EXPECT_TRUE(tg.releaseSender(reply(), "Bob Smith", "NEW"));
  for (const auto& id : {old1, old2}) {
    EXPECT_EQ(store.folderOf(id), "Deleted Items");
    EXPECT_EQ(property(id, "TG Action"), "junk");
  }
  EXPECT_EQ(store.folderOf(current), "Prescreened");

  auto newer = hold("NEW"), older = hold("OLD");
  // Bob's most recently held message carries OLD, so the call returns false, even though the NEW
  // message is still moved to Prescreened.
  EXPECT_FALSE(tg.releaseSender(reply(), "Bob Smith", "NEW"));
  EXPECT_EQ(store.folderOf(newer), "Prescreened");
  EXPECT_EQ(store.folderOf(older), "Deleted Items");
}

// A bounce, with an empty codeword, junks every challenged message from a sender of the same
// display name, whatever the address; unchallenged mail and other names stay in Quarantined.
TEST_F(ReleaseTest, ABounceJunksTheChallengedMailOfThatName) {
  auto challenged = hold("NEW");
  auto notChallenged = hold("");
  auto sameName = hold("NEW", {"SMTP", "other@example.net", "Bob Smith"});  // one filter for both
  auto otherName = hold("NEW", {"SMTP", "carol@example.org", "Carol"});

  EXPECT_FALSE(tg.releaseSender(reply({"SMTP", "mailer-daemon@example.org", "Mail Delivery"}), "Bob Smith", ""));
  EXPECT_EQ(store.folderOf(challenged), "Deleted Items");
  EXPECT_EQ(store.folderOf(sameName), "Deleted Items");
  EXPECT_EQ(store.folderOf(notChallenged), "Quarantined");
  EXPECT_EQ(store.folderOf(otherName), "Quarantined");
}

TEST_F(ReleaseTest, FindsNamesHoldingQuotes) {
  // The display name holds both a double and a single quote and must still match the held message.
  auto held = hold("NEW", {"SMTP", "pat@example.org", "Pat \"PJ\" O'Brien"});
  EXPECT_TRUE(tg.releaseSender(reply({"SMTP", "pat@example.org", "Pat \"PJ\" O'Brien"}), "Pat \"PJ\" O'Brien", "NEW"));
  EXPECT_EQ(store.folderOf(held), "Prescreened");
}

TEST_F(ReleaseTest, NothingHeldIsNothingReleased) {
  EXPECT_FALSE(tg.releaseSender(reply(), "Bob Smith", "NEW"));
  // A failing folder Restrict is reported as nothing released rather than propagated.
  store.failNext("Items.Restrict", platform::Error(platform::errors::kMailStore, "folder gone"));
  hold("NEW");
  EXPECT_FALSE(tg.releaseSender(reply(), "Bob Smith", "NEW"));
}

TEST_F(ReleaseTest, NotifySenderApproved) {
  // The notice is sent through the mail utilities created from the store's application.
  tg.oMAPIUtils = store.application()->CreateMailUtilities();
  auto message = reply();
  for (bool noSignature : {false, true}) {
    SCOPED_TRACE(noSignature ? "without banner" : "with banner");
    tg.prop_noSignature = noSignature;
    auto before = store.sentMail().size();
    tg.notifySenderApproved("bob@example.org", message);

    ASSERT_EQ(store.sentMail().size(), before + 1);
    const auto& notice = store.sentMail().back();
    EXPECT_EQ(notice.to, "bob@example.org");
    EXPECT_EQ(notice.subject, "Bob Smith, you are approved");
    std::string body = "Dear Bob Smith, Ann Lee approved [ bob@example.org ].";
    // The banner block is appended to the notice body unless prop_noSignature is set.
    EXPECT_EQ(notice.body, noSignature ? body : body + bannerStampBlock(tg.prop_WebHost));
  }
  // One deliver-now call is made per notice, so two in all.
  EXPECT_EQ(store.deliverNowCalls, 2);
}

TEST(BannerStampTest, Layout) {
  auto lines = bannerStampLines("www.example.org");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], std::string(68, '_'));
  for (int i : {3, 4}) EXPECT_NE(lines[i].find("http://www.example.org"), std::string::npos) << lines[i];
  auto block = bannerStampBlock("www.example.org");
  // Checks 4 + 68 + 2 characters: the CRLFs of the two empty lines, the 68 underscores, and the
  // CRLF after them.
  EXPECT_EQ(block.substr(0, 4 + 68 + 2), "\r\n\r\n" + std::string(68, '_') + "\r\n");
  // The block equals all five lines joined by CRLF, because the first two lines are empty and
  // contribute only their separators.
  EXPECT_EQ(block, "\r\n\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n" + lines[4]);
}

}  // namespace
}  // namespace tollgate
