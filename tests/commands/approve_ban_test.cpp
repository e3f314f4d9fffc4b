// Approve and Ban on the selected messages, clicked on the toolbar.
#include <gtest/gtest.h>

#include "addin/addin_host.h"
#include "commands/choose_addresses.h"
#include "platform/text.h"

namespace tollgate {
namespace {

using platform::answer::kNo;
using platform::answer::kOk;
using platform::answer::kYes;
using platform::memory::MessageData;

// Fixture for every Approve and Ban test; each test drives the toolbar buttons or the click
// handlers against the in-memory store, the scripted message boxes and the fake clock.
class ApproveBanTest : public AddinHost {
 protected:
  // connect() runs before each test, so every case starts with the add-in attached and its buttons
  // available.
  void SetUp() override { connect(); }
};

TEST_F(ApproveBanTest, ApproveReleasesTheSendersHeldMail) {
  auto held = put("Inbox/Quarantined", mailFrom("Stranger@Example.net", "Stranger"));
  auto second = put("Inbox/Quarantined", mailFrom("stranger@example.net", "Stranger", "again"));
  auto prescreened = put("Inbox/Prescreened", mailFrom("STRANGER@example.net", "Stranger", "and again"));
  auto other = put("Inbox/Quarantined", mailFrom("other@example.net", "Other"));
  // Marks the sender as held so the test can check that Approve drops it from the held senders.
  tg().lists().hold("stranger@example.net", "Stranger");
  // With this flag set, approval mails one notice to the sender, addressed with the casing found
  // on the selected message.
  tg().prop_NotifySenderWhenApproved = 1;
  view("Inbox/Quarantined", {held});

  button("&Approve").Execute();

  // Three matching messages still give a single row, stored upper-cased.
  EXPECT_EQ(rows("TAPPROVED"), std::vector<std::string>{"STRANGER@EXAMPLE.NET"});
  EXPECT_EQ(property(held, "TG Action"), "u approved");
  EXPECT_TRUE(saved(held).unread);
  // The released message is also marked unread and excluded from aging.
  EXPECT_TRUE(saved(held).noAging);
  // Expiry is measured from the fake clock: now plus 3660 days.
  EXPECT_EQ(saved(held).expiry, clock->now() + std::chrono::days(3660));
  for (const auto& item : {held, second, prescreened}) {
    EXPECT_EQ(whereIs(item), "Inbox") << item->Subject();
    EXPECT_EQ(property(item, "u approved"), "approved") << item->Subject();
    EXPECT_TRUE(saved(item).noAging);
  }
  EXPECT_EQ(whereIs(other), "Quarantined");
  EXPECT_FALSE(tg().lists().heldSenders()->Exists("stranger@example.net"));
  EXPECT_TRUE(tg().lists().heldSenders()->Exists("other@example.net")) << "the re-screening still holds it";
  ASSERT_EQ(store.sentMail().size(), 1u) << "the sender was told";
  EXPECT_EQ(store.sentMail()[0].to, "Stranger@Example.net");
}

// The handler is called with no view, so nothing is selected: no row is added, yet the quarantine
// is re-screened and mail from an approved address moves to Inbox.
TEST_F(ApproveBanTest, ApproveWithNothingSelectedOnlyRescreens) {
  auto held = put("Inbox/Quarantined", mailFrom("friend@example.org"));
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  // cacheTables follows addRow so the cached lists include the row written straight into the
  // table.
  tg().cacheTables();
  tg().oBtnApprove_Click();
  EXPECT_EQ(whereIs(held), "Inbox");
  EXPECT_EQ(rows("TAPPROVED").size(), 1u);
}

// Answering No to the banned-to-approved question ends the whole loop: neither message is stamped,
// TBANNED keeps its row, and the re-screen of the quarantine still runs.
TEST_F(ApproveBanTest, ARefusedMoveStopsTheSelection) {
  addRow("TBANNED", "BANNED@EXAMPLE.NET");
  tg().cacheTables();
  auto banned = put("Inbox", mailFrom("banned@example.net"));
  auto next = put("Inbox", mailFrom("next@example.net"));
  auto held = put("Inbox/Quarantined", mailFrom("friend@example.org"));
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  // cacheTables is called again after the second addRow, as each direct table insert is followed
  // by a reload.
  tg().cacheTables();
  view("Inbox", {banned, next});
  // expectBox queues the answer No for a box with exactly this text; the prompt quotes the address
  // upper-cased.
  ui.expectBox(kNo, "Address [ BANNED@EXAMPLE.NET ] has already been banned senders. Change status to approved?");

  button("&Approve").Execute();

  EXPECT_EQ(property(banned, "TG Action"), std::nullopt);
  EXPECT_EQ(property(next, "TG Action"), std::nullopt) << "the rest of the selection is left";
  EXPECT_EQ(rows("TBANNED"), std::vector<std::string>{"BANNED@EXAMPLE.NET"});
  EXPECT_EQ(whereIs(held), "Inbox") << "the quarantine is re-screened all the same";
}

// An already approved sender only gets an OK box and the loop goes on, so the next message is
// approved too and its address is appended upper-cased after the existing row.
TEST_F(ApproveBanTest, ApproveOfAnApprovedSenderInTheInboxSaysSoAndGoesOn) {
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  auto mail = put("Inbox", mailFrom("friend@example.org"));
  auto next = put("Inbox", mailFrom("next@example.net"));
  view("Inbox", {mail, next});
  ui.expectBox(kOk, "Account already approved.");
  button("&Approve").Execute();
  EXPECT_EQ(property(mail, "TG Action"), "u approved");
  EXPECT_EQ(property(next, "TG Action"), "u approved");
  EXPECT_EQ(rows("TAPPROVED"), (std::vector<std::string>{"FRIEND@EXAMPLE.ORG", "NEXT@EXAMPLE.NET"}));
}

// A sender of type EX has no SMTP address: one notice titled "Tollgate" names the display name,
// the message is still stamped, and TAPPROVED stays empty.
TEST_F(ApproveBanTest, ApproveOfANonSmtpSenderIsReleasedWithANotice) {
  MessageData data = mailFrom("unused");
  // The sender entry replaces the address given to mailFrom, so "unused" never reaches a list.
  data.sender = platform::AddressEntry{"EX", "/o=Org/cn=Ann", "Ann Lee"};
  auto held = put("Inbox/Quarantined", data);
  view("Inbox/Quarantined", {held});
  ui.expectBox(kOk, "Ann Lee - Unsupported email type");
  button("&Approve").Execute();
  EXPECT_EQ(ui.boxes()[0].title, "Tollgate");
  EXPECT_EQ(property(held, "TG Action"), "u approved") << "stamped, then released";
  EXPECT_TRUE(rows("TAPPROVED").empty());
}

// Builds a message with four recipients, one of type EX, so the chooser has a non-SMTP entry to
// leave out.
MessageData toThree(const std::string& from) {
  MessageData data = mailFrom(from, "Sender");
  data.recipients = {
      {"Ann", {"SMTP", "ann@example.org", "Ann"}},
      {"Bob", {"SMTP", "bob@example.org", "Bob"}},
      {"Exchange", {"EX", "/o=Org/cn=Ex", "Exchange"}},
      {"Cy", {"SMTP", "cy@example.org", "Cy"}},
  };
  return data;
}

// The chooser lists the sender first, selected by default, then the SMTP recipients in order
// (index 1 Ann, 2 Bob, 3 Cy); clearing the sender and picking Bob stores only Bob's address.
TEST_F(ApproveBanTest, ApproveOfMailToSeveralAsksWhichAddresses) {
  auto mail = put("Inbox/Quarantined", toThree("sender@example.net"));
  view("Inbox/Quarantined", {mail});
  // onModal registers a handler that runs when the named dialog is shown modally, and it clicks
  // through the dialog as a user would.
  ui.onModal("dlgChooseAddresses", [](platform::Form& form) {
    auto& chooser = dynamic_cast<dlgChooseAddresses&>(form);
    // Four lines: the sender plus Ann, Bob and Cy; the EX recipient is not offered.
    ASSERT_EQ(chooser.lstItems.listCount(), 4);
    EXPECT_EQ(chooser.lstItems.items[0].text, "sender@example.net\tSender");
    EXPECT_TRUE(chooser.lstItems.items[0].selected);
    chooser.lstItems.setSelected(0, false);
    chooser.lstItems.setSelected(2, true);  // Bob
    chooser.OKButton.click();
  });
  button("&Approve").Execute();
  // Addresses taken from the chooser are stored as listed, in lower case, not upper-cased like a
  // single sender's.
  EXPECT_EQ(rows("TAPPROVED"), std::vector<std::string>{"bob@example.org"});
  EXPECT_EQ(property(mail, "TG Action"), "u approved");
  EXPECT_EQ(whereIs(mail), "Inbox");
}

// Cancelling the chooser stamps "no SMTP recipients", leaves the message in quarantine and stops
// the selection, so next is neither approved nor moved.
TEST_F(ApproveBanTest, CancellingTheChooserStampsAndStops) {
  auto mail = put("Inbox/Quarantined", toThree("sender@example.net"));
  auto next = put("Inbox/Quarantined", mailFrom("next@example.net"));
  view("Inbox/Quarantined", {mail, next});
  ui.onModal("dlgChooseAddresses", [](platform::Form& form) {
    dynamic_cast<dlgChooseAddresses&>(form).CancelButton.click();
  });
  button("&Approve").Execute();
  EXPECT_EQ(property(mail, "TG Action"), "no SMTP recipients");
  EXPECT_EQ(whereIs(mail), "Quarantined");
  EXPECT_NE(property(next, "TG Action"), "u approved");
  EXPECT_EQ(whereIs(next), "Quarantined");
  EXPECT_TRUE(rows("TAPPROVED").empty());
}

// The person's own addresses never reach the approved list: mail forged in
// their name would pass from then on.
TEST_F(ApproveBanTest, OwnAddressesAreRefusedAndNeverOffered) {
  tg().prop_SenderAddress = "Ann <ann@example.org>";
  tg().prop_OwnAddresses = "cy@example.org";
  auto forged = put("Inbox/Quarantined", mailFrom("Ann@Example.org", "Ann"));
  auto next = put("Inbox/Quarantined", mailFrom("next@example.net", "Next"));
  view("Inbox/Quarantined", {forged, next});
  // This refusal is only an OK box, yet unlike an already approved sender it ends the loop.
  ui.expectBox(kOk, "Address [ ANN@EXAMPLE.ORG ] is your own");

  button("&Approve").Execute();

  EXPECT_TRUE(rows("TAPPROVED").empty());
  EXPECT_EQ(whereIs(forged), "Quarantined");
  EXPECT_EQ(whereIs(next), "Quarantined") << "a refused approval stops the selection";

  // The chooser leaves out ann (the sender setting) and cy (the own-addresses setting), leaving
  // the sender and Bob; Select All then stores both.
  auto mail = put("Inbox/Quarantined", toThree("sender@example.net"));
  view("Inbox/Quarantined", {mail});
  ui.onModal("dlgChooseAddresses", [](platform::Form& form) {
    auto& chooser = dynamic_cast<dlgChooseAddresses&>(form);
    std::vector<std::string> lines;
    for (const auto& line : chooser.lstItems.items) lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"sender@example.net\tSender", "bob@example.org\tBob"}));
    chooser.btnSelectAll.click();
    chooser.OKButton.click();
  });
  button("&Approve").Execute();
  EXPECT_EQ(rows("TAPPROVED"), (std::vector<std::string>{"bob@example.org", "sender@example.net"}));
}

// The held mail of the banned address goes, under whatever name; another
// sender who shares the display name keeps his.
TEST_F(ApproveBanTest, BanInTheQuarantineDeletesTheHeldMailOfTheSenderAddress) {
  // One plain display name and one with double quotes and an apostrophe, so matching by address is
  // checked against awkward name text.
  struct Case {
    const char* spammer;
    const char* name;
  } cases[] = {{"spam@example.net", "Support"}, {"pills@example.net", "Pat \"PJ\" O'Brien"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto selected = put("Inbox/Quarantined", mailFrom(c.spammer, c.name));
    // Same address upper-cased under another name: it is deleted too, since matching is by address
    // without regard to case.
    auto sameSender = put("Inbox/Quarantined", mailFrom(platform::toUpperAscii(c.spammer), "Someone Else"));
    // A different address that shares the display name, also held: it must stay in quarantine and
    // in the held senders.
    auto sameName = put("Inbox/Quarantined", mailFrom("help@vendor.example.com", c.name));
    tg().lists().hold("help@vendor.example.com", c.name);
    view("Inbox/Quarantined", {selected});

    button("&Ban").Execute();

    auto banned = rows("TBANNED");
    // The loop never clears the tables, so TBANNED gains a row per case; counting checks exactly
    // one upper-cased row for this spammer without ruling out the earlier one.
    EXPECT_EQ(std::count(banned.begin(), banned.end(), platform::toUpperAscii(c.spammer)), 1);
    EXPECT_EQ(whereIs(selected), "Deleted Items");
    EXPECT_EQ(whereIs(sameSender), "Deleted Items");
    EXPECT_EQ(whereIs(sameName), "Quarantined");
    EXPECT_TRUE(tg().lists().heldSenders()->Exists("help@vendor.example.com"));
  }
}

// Outside the quarantine Ban deletes just the selected message and stamps it "u banned"; another
// sender with the same name stays in Inbox.
TEST_F(ApproveBanTest, BanInTheInboxDeletesOnlyTheSelectedMessage) {
  auto selected = put("Inbox", mailFrom("spam@example.net", "Cheap Pills"));
  auto sameName = put("Inbox", mailFrom("spam2@example.com", "Cheap Pills"));
  view("Inbox", {selected});
  button("&Ban").Execute();
  EXPECT_EQ(whereIs(selected), "Deleted Items");
  EXPECT_EQ(property(selected, "TG Action"), "u banned");
  EXPECT_EQ(whereIs(sameName), "Inbox");
}

// A sender already in TBANNED only gets an OK box, and the message is not deleted.
TEST_F(ApproveBanTest, BanOfABannedSenderSaysSoAndKeepsTheMessage) {
  addRow("TBANNED", "SPAM@EXAMPLE.NET");
  auto selected = put("Inbox", mailFrom("spam@example.net"));
  view("Inbox", {selected});
  ui.expectBox(kOk, "Account already banned.");
  button("&Ban").Execute();
  EXPECT_EQ(whereIs(selected), "Inbox");
}

// Answering Yes moves the row from TAPPROVED to TBANNED, removes the address from the cached
// approved list and deletes the message.
TEST_F(ApproveBanTest, BanOfAnApprovedSenderAsksFirst) {
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  tg().cacheTables();
  auto mail = put("Inbox", mailFrom("friend@example.org", "Friend"));
  view("Inbox", {mail});
  ui.expectBox(kYes, "Address [ FRIEND@EXAMPLE.ORG ] has already been approved. Change status to banned?");
  button("&Ban").Execute();
  EXPECT_TRUE(rows("TAPPROVED").empty());
  EXPECT_EQ(rows("TBANNED"), std::vector<std::string>{"FRIEND@EXAMPLE.ORG"});
  // The cache is queried in lower case although the table row is upper-cased, so the lookup
  // ignores case.
  EXPECT_FALSE(tg().lists().cache(ContactList::kApproved)->Exists("friend@example.org"));
  EXPECT_EQ(whereIs(mail), "Deleted Items");
}

// Both an EX sender and a missing sender each raise their own "Unsupported email type" box, queued
// in selection order; neither message is deleted or banned.
TEST_F(ApproveBanTest, BanOfANonSmtpSenderLeavesItAlone) {
  MessageData data = mailFrom("unused");
  data.sender = platform::AddressEntry{"EX", "/o=Org/cn=Ann", "Ann Lee"};
  auto mail = put("Inbox", data);
  auto noSender = mailFrom("unused");
  // With no sender entry the notice falls back to senderName.
  noSender.sender.reset();
  noSender.senderName = "Nobody";
  auto anonymous = put("Inbox", noSender);
  view("Inbox", {mail, anonymous});
  ui.expectBox(kOk, "Ann Lee - Unsupported email type");
  ui.expectBox(kOk, "Nobody - Unsupported email type");
  button("&Ban").Execute();
  EXPECT_EQ(whereIs(mail), "Inbox");
  EXPECT_EQ(whereIs(anonymous), "Inbox");
  EXPECT_TRUE(rows("TBANNED").empty());
}

// Unlike Approve, Ban with nothing selected skips the re-screen, so mail from an approved address
// stays held.
TEST_F(ApproveBanTest, BanWithNothingSelectedDoesNothing) {
  auto held = put("Inbox/Quarantined", mailFrom("friend@example.org"));
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  tg().cacheTables();
  tg().oBtnBan_Click();
  EXPECT_EQ(whereIs(held), "Quarantined") << "no re-screening";
}

TEST_F(ApproveBanTest, AFailureEndsBanWithTheTraceReport) {
  auto mail = put("Inbox", mailFrom("spam@example.net"));
  auto held = put("Inbox/Quarantined", mailFrom("friend@example.org"));
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  tg().cacheTables();
  view("Inbox", {mail});
  // failNext makes the next Item.Delete call fail with this number and text; Ban then shows one
  // box with the error and its trace and stops, so nothing is deleted and no re-screen follows.
  store.failNext("Item.Delete", platform::Error(-2147221241, "The store is read-only"));
  ui.expectBox(kOk, "Error [-2147221241] Description [ The store is read-only ]\r\nTrace ");
  button("&Ban").Execute();
  EXPECT_EQ(whereIs(mail), "Inbox");
  EXPECT_EQ(whereIs(held), "Quarantined") << "no re-screening after the error";
}

}  // namespace
}  // namespace tollgate
