// Approve Domain and Ban Domain on the selected messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "addin/addin_host.h"
#include "platform/text.h"

namespace tollgate {
namespace {

using platform::answer::kNo;
using platform::answer::kOk;
using platform::answer::kYes;
using platform::memory::MessageData;

// Connects the add-in before each test.
class DomainCommandsTest : public AddinHost {
 protected:
  void SetUp() override { connect(); }
  // Keeps mailFrom's other fields but gives the sender address type "EX", which the commands
  // reject as "Unsupported email type".
  MessageData notSmtp() {
    MessageData data = mailFrom("unused");
    data.sender = platform::AddressEntry{"EX", "/o=Org/cn=Ann", "Ann Lee"};
    return data;
  }
};

// Approving stores the domain upper-cased with a leading "@" and moves the selected message to
// Inbox. Re-screening the quarantine then also releases Bob, who is in the same domain, while the
// example.net sender stays held.
TEST_F(DomainCommandsTest, ApproveDomainReleasesTheDomainsHeldMail) {
  auto selected = put("Inbox/Quarantined", mailFrom("ann@Example.org", "Ann"));
  auto colleague = put("Inbox/Quarantined", mailFrom("bob@example.org", "Bob"));
  auto stranger = put("Inbox/Quarantined", mailFrom("eve@example.net", "Eve"));
  view("Inbox/Quarantined", {selected});

  button("Approve &Domain").Execute();

  EXPECT_EQ(rows("TAPPROVED"), std::vector<std::string>{"@EXAMPLE.ORG"});
  EXPECT_EQ(whereIs(selected), "Inbox");
  EXPECT_TRUE(saved(selected).unread);
  EXPECT_TRUE(saved(selected).noAging);
  // The expiry is computed from the fake clock, so the check can be exact: now plus 3660 days.
  EXPECT_EQ(saved(selected).expiry, clock->now() + std::chrono::days(3660));
  EXPECT_EQ(property(selected, "TG Action"), std::nullopt) << "no stamp";
  EXPECT_EQ(whereIs(colleague), "Inbox") << "released by the re-screening";
  EXPECT_EQ(whereIs(stranger), "Quarantined");
}

// Release goes to Inbox even when the selected message sits in Deleted Items.
TEST_F(DomainCommandsTest, ApproveDomainReleasesFromDeletedItemsToo) {
  auto selected = put("Deleted Items", mailFrom("ann@example.org", "Ann"));
  view("Deleted Items", {selected});
  button("Approve &Domain").Execute();
  EXPECT_EQ(whereIs(selected), "Inbox");
}

// The row already exists, so the command only shows the OK box. The message stays where it is and
// noAging stays false.
TEST_F(DomainCommandsTest, ApproveDomainAlreadyApprovedInTheInboxOnlySaysSo) {
  addRow("TAPPROVED", "@EXAMPLE.ORG", "domain");
  auto selected = put("Inbox", mailFrom("ann@example.org", "Ann"));
  view("Inbox", {selected});
  ui.expectBox(kOk, "Domain [ @EXAMPLE.ORG ] already approved.");
  button("Approve &Domain").Execute();
  EXPECT_EQ(whereIs(selected), "Inbox");
  EXPECT_FALSE(saved(selected).noAging);
}

// For an "EX" sender, approval only shows a box naming the display name; no row is stored and
// nothing moves.
TEST_F(DomainCommandsTest, ApproveDomainOfANonSmtpSenderOnlySaysSo) {
  auto selected = put("Inbox/Quarantined", notSmtp());
  view("Inbox/Quarantined", {selected});
  ui.expectBox(kOk, "Ann Lee - Unsupported email type");
  button("Approve &Domain").Execute();
  EXPECT_EQ(whereIs(selected), "Quarantined");
  EXPECT_TRUE(rows("TAPPROVED").empty());
}

// Three messages are selected, but the single expected box names only the first one's domain.
// Answering No to it ends the command before the other two are asked about.
TEST_F(DomainCommandsTest, BanDomainAnsweredNoHandlesNothing) {
  auto first = put("Inbox/Quarantined", mailFrom("ann@spam.example.com", "Ann"));
  auto second = put("Inbox/Quarantined", mailFrom("bob@junk.example.com", "Bob"));
  auto third = put("Inbox/Quarantined", mailFrom("cy@junk.example.com", "Cy"));
  auto approved = put("Inbox/Quarantined", mailFrom("friend@example.org"));
  addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  tg().cacheTables();
  view("Inbox/Quarantined", {first, second, third});
  ui.expectBox(kNo, "Are you sure you want to ban all senders from [ SPAM.EXAMPLE.COM ] domain?");

  // The button takes one message at a time; the command itself takes more.
  EXPECT_FALSE(button("Ban Do&main").Enabled());
  // The handler is called directly because the button is disabled while three messages are
  // selected.
  tg().oBtnBanDomain_Click();

  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].buttons, platform::mb::kYesNo);
  // The question uses Yes/No buttons and no icon.
  EXPECT_EQ(ui.boxes()[0].icon, 0);
  EXPECT_TRUE(rows("TBANNED").empty());
  for (const auto& item : {first, second, third}) EXPECT_EQ(whereIs(item), "Quarantined");
  EXPECT_EQ(whereIs(approved), "Inbox") << "the quarantine is re-screened all the same";
}

// In the quarantine, a ban deletes the selected message and stamps it. Re-screening then deletes
// the sibling from the same domain.
TEST_F(DomainCommandsTest, BanDomainInTheQuarantineDeletesTheMessage) {
  auto selected = put("Inbox/Quarantined", mailFrom("ann@spam.example.com", "Ann"));
  auto sibling = put("Inbox/Quarantined", mailFrom("bob@spam.example.com", "Bob"));
  view("Inbox/Quarantined", {selected});
  ui.expectBox(kYes, "[ SPAM.EXAMPLE.COM ]");
  button("Ban Do&main").Execute();
  EXPECT_EQ(rows("TBANNED"), std::vector<std::string>{"@SPAM.EXAMPLE.COM"});
  EXPECT_EQ(whereIs(selected), "Deleted Items");
  EXPECT_EQ(property(selected, "TG Action"), "u banned domain");
  EXPECT_EQ(whereIs(sibling), "Deleted Items") << "deleted by the re-screening";
}

// In Inbox the domain row is still written, but the message is not moved.
TEST_F(DomainCommandsTest, BanDomainInTheInboxLeavesTheMessage) {
  auto selected = put("Inbox", mailFrom("ann@spam.example.com", "Ann"));
  view("Inbox", {selected});
  ui.expectBox(kYes, "[ SPAM.EXAMPLE.COM ]");
  button("Ban Do&main").Execute();
  EXPECT_EQ(rows("TBANNED"), std::vector<std::string>{"@SPAM.EXAMPLE.COM"});
  EXPECT_EQ(whereIs(selected), "Inbox");
}

// Unlike approval, banning an "EX" sender deletes the message after the OK box and stamps it "no
// SMTP recipients".
TEST_F(DomainCommandsTest, BanDomainOfANonSmtpSenderDeletesIt) {
  auto selected = put("Inbox", notSmtp());
  view("Inbox", {selected});
  ui.expectBox(kOk, "Ann Lee - Unsupported email type");
  button("Ban Do&main").Execute();
  EXPECT_EQ(whereIs(selected), "Deleted Items");
  EXPECT_EQ(property(selected, "TG Action"), "no SMTP recipients");
}

// Domains under the newer top-level names are domains like any other: each
// command acts on them instead of calling the sender unsupported.
TEST_F(DomainCommandsTest, LongAndInternationalTopLevelDomainsAreTakenByEveryCommand) {
  for (const char* domain : {"shop.online", "example.info", "example.email", "example.xn--p1ai"}) {
    SCOPED_TRACE(domain);
    // Rows are stored upper-cased, so the expected texts are built from the upper-cased domain.
    const std::string upper = platform::toUpperAscii(domain);
    auto approved = put("Inbox/Quarantined", mailFrom(std::string("ann@") + domain, "Ann"));
    view("Inbox/Quarantined", {approved});
    button("Approve &Domain").Execute();
    EXPECT_EQ(whereIs(approved), "Inbox");

    auto banned = put("Inbox/Quarantined", mailFrom(std::string("eve@spam.") + domain, "Eve"));
    view("Inbox/Quarantined", {banned});
    ui.expectBox(kYes, "[ SPAM." + upper + " ]");
    button("Ban Do&main").Execute();
    EXPECT_EQ(property(banned, "TG Action"), "u banned domain");

    auto single = put("Inbox", mailFrom(std::string("mallory@other.") + domain, "Mallory"));
    view("Inbox", {single});
    button("&Ban").Execute();
    EXPECT_EQ(whereIs(single), "Deleted Items");
    EXPECT_EQ(property(single, "TG Action"), "u banned");

    // Rows pile up across iterations, so each expected row is searched for rather than comparing
    // whole lists.
    const auto approvedRows = rows("TAPPROVED");
    EXPECT_NE(std::find(approvedRows.begin(), approvedRows.end(), "@" + upper), approvedRows.end());
    const auto bannedRows = rows("TBANNED");
    EXPECT_NE(std::find(bannedRows.begin(), bannedRows.end(), "@SPAM." + upper), bannedRows.end());
    EXPECT_NE(std::find(bannedRows.begin(), bannedRows.end(), "MALLORY@OTHER." + upper), bannedRows.end());
  }
}

TEST_F(DomainCommandsTest, AFailureStopsTheSelectionButStillRescreens) {
  auto first = put("Inbox/Quarantined", mailFrom("ann@example.org", "Ann"));
  auto second = put("Inbox/Quarantined", mailFrom("bob@example.com", "Bob"));
  auto approved = put("Inbox/Quarantined", mailFrom("friend@example.net"));
  addRow("TAPPROVED", "FRIEND@EXAMPLE.NET");
  tg().cacheTables();
  view("Inbox/Quarantined", {first, second});
  store.failNext("Item.Move", platform::Error(-2147221241, "The store is read-only"));
  tg().oBtnApproveDomain_Click();
  EXPECT_EQ(rows("TAPPROVED"), (std::vector<std::string>{"@EXAMPLE.ORG", "FRIEND@EXAMPLE.NET"}));
  EXPECT_EQ(whereIs(second), "Quarantined");
  EXPECT_EQ(whereIs(approved), "Inbox");
}

}  // namespace
}  // namespace tollgate
