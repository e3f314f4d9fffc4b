// Outgoing mail: the banner stamp in the message's own format and the
// approval of every recipient.
#include <gtest/gtest.h>

#include <string>

#include "challenge/texts.h"
#include "platform/text.h"
#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using platform::memory::MessageData;

// Carol and Dan are To recipients and Eve is Cc, so approval on send covers every recipient type
// and not only To.
const platform::Recipient kCarol{"Carol King", {"SMTP", "carol@one.example", "Carol King"}, platform::olTo};
const platform::Recipient kDan{"Dan Ross", {"SMTP", "dan@two.example", "Dan Ross"}, platform::olTo};
const platform::Recipient kEve{"Eve Moss", {"SMTP", "eve@three.example", "Eve Moss"}, platform::olCC};

class OutgoingTest : public ::testing::Test {
 protected:
  OutgoingTest() {
    // The fixture starts with approval on send enabled; the tests that want it off, or the banner
    // off, change one setting each.
    h.tg.prop_ApproveRecepientsOnSend = 1;
    // The web host must match the host passed to bannerStampLines in banner(), because the
    // expected text is built from those same lines.
    h.tg.prop_WebHost = "www.tollgate.example";
  }
  // Every scripted message-box answer has to be used by the end of the test, so a box that never
  // appeared fails the test.
  void TearDown() override { EXPECT_TRUE(h.ui.exhausted()) << "scripted answers left unused"; }

  // A message the user is sending, as the Outbox holds it.
  std::shared_ptr<platform::MailItem> composed(MessageData data) {
    data.unread = false;
    // Messages composed without recipients get Carol, Dan and Eve.
    if (data.recipients.empty()) data.recipients = {kCarol, kDan, kEve};
    return h.memoryStore()->addMessage(*h.tg.Outbox, std::move(data));
  }
  const MessageData& stored(const std::shared_ptr<platform::MailItem>& item) {
    return h.memoryStore()->stored(item->EntryID());
  }
  // The handler runs with cancel false and must leave it false: stamping or approving never stops
  // the send.
  void send(const std::shared_ptr<platform::MailItem>& item) {
    bool cancel = false;
    h.tg.oApp_ItemSend(item, cancel);
    EXPECT_FALSE(cancel);
  }

  // Joins bannerStampLines with the separator; the first two lines are empty, so "\r\n" yields
  // "\r\n\r\n" before the rule of underscores.
  static std::string banner(const std::string& separator) {
    const auto lines = bannerStampLines("www.tollgate.example");
    std::string text = lines.at(0);
    for (std::size_t i = 1; i < lines.size(); ++i) text += separator + lines[i];
    return text;
  }

  ScreeningHarness h{StoreKind::Memory};
};

TEST_F(OutgoingTest, PlainTextGetsTheBannerAndEveryRecipientIsApprovedByName) {
  auto item = composed({.subject = "lunch", .body = "See you.\r\n"});

  send(item);

  // The expected plain body is the original text, then the banner joined by CRLF, then a trailing
  // " \r\n".
  const std::string want = "See you.\r\n" + banner("\r\n") + " \r\n";
  EXPECT_EQ(stored(item).body, want);
  // "See you.\r\n" is 10 characters, so from offset 10 come the two separators of the empty banner
  // lines and then the 68 underscores.
  EXPECT_EQ(want.substr(10, 4 + 68), "\r\n\r\n" + std::string(68, '_'));
  EXPECT_TRUE(stored(item).htmlBody.empty());
  auto rows = h.tg.lists().connection()->Execute("SELECT email, name FROM TAPPROVED ORDER BY email");
  std::vector<std::pair<std::string, std::string>> approved;
  // Emails are upper-cased before comparing, so the check does not depend on the case the table
  // stores; names come from the recipients' display names.
  for (; !rows->Eof(); rows->MoveNext()) approved.emplace_back(platform::toUpperAscii(rows->Field("email").toText()), rows->Field("name").toText());
  EXPECT_EQ(approved, (std::vector<std::pair<std::string, std::string>>{
                          {"CAROL@ONE.EXAMPLE", "Carol King"}, {"DAN@TWO.EXAMPLE", "Dan Ross"},
                          {"EVE@THREE.EXAMPLE", "Eve Moss"}}));
}

// A line more would break the signature at every recipient; the people
// written to are approved all the same.
TEST_F(OutgoingTest, SignedOrEncryptedMailKeepsItsBodyButApprovesItsRecipients) {
  // The four types cover signed, encrypted and two S/MIME forms, and "Multipart/Encrypted" checks
  // that the type is matched without regard to case.
  const char* types[] = {"multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"",
                         "Multipart/Encrypted; protocol=\"application/pgp-encrypted\"",
                         "application/pkcs7-mime; smime-type=enveloped-data", "application/x-pkcs7-mime"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    auto item = composed({.subject = "signed", .body = "Signed text.\r\n",
                          .transportHeaders = std::string("Content-Type: ") + type + "\r\n"});
    send(item);
    EXPECT_EQ(stored(item).body, "Signed text.\r\n");
    EXPECT_TRUE(h.tg.lists().cache(ContactList::kApproved)->Exists("carol@one.example"));
  }
  // A text/plain Content-Type header is not signed or encrypted, so this body does get the banner.
  auto plain = composed({.subject = "plain", .body = "Text.\r\n", .transportHeaders = "Content-Type: text/plain\r\n"});
  send(plain);
  EXPECT_NE(stored(plain).body, "Text.\r\n");
}

TEST_F(OutgoingTest, HtmlGetsTheLinesSeparatedByBreaksInsideItsBody) {
  auto item = composed({.subject = "lunch", .htmlBody = "<html><BODY><p>See you.</p></BODY></html>"});

  send(item);

  // In HTML the banner goes just before the closing BODY tag, with <br> between lines, and the
  // upper-case tag still matches.
  EXPECT_EQ(stored(item).htmlBody, "<html><BODY><p>See you.</p>" + banner("<br>") + "</BODY></html>");
  EXPECT_TRUE(stored(item).body.empty());
}

TEST_F(OutgoingTest, HtmlWithItsPlainAlternativeGetsBoth) {
  auto item = composed({.subject = "lunch", .body = "See you.", .htmlBody = "<p>See you.</p>"});

  send(item);

  // The HTML has no body tag, so the banner is appended at its end, while the plain alternative
  // gets the CRLF form.
  EXPECT_EQ(stored(item).htmlBody, "<p>See you.</p>" + banner("<br>"));
  EXPECT_EQ(stored(item).body, "See you." + banner("\r\n") + " \r\n");
}

TEST_F(OutgoingTest, NothingWithoutScreeningOrForOtherItems) {
  struct Row {
    const char* name;
    int itemClass;
    std::uint8_t tollgateOn;
  };
  // One row turns screening off for a mail item; the other keeps screening on but sends a meeting
  // request. Neither may stamp or approve.
  for (const Row row : {Row{"screening off", platform::olMail, 0}, Row{"meeting request", platform::olMeetingRequest, 1}}) {
    SCOPED_TRACE(row.name);
    h.tg.prop_TollgateOn = row.tollgateOn;
    auto item = composed({.itemClass = row.itemClass, .subject = "lunch", .body = "See you."});

    send(item);

    EXPECT_EQ(stored(item).body, "See you.");
    EXPECT_FALSE(h.listed("TAPPROVED", "carol@one.example"));
  }
  bool cancel = false;
  // A null item must be handled without touching anything; only a crash would fail here.
  h.tg.oApp_ItemSend(nullptr, cancel);
}

// The options show the banner and the approval as two settings, and so
// they are: dropping the banner must not get correspondents challenged.
TEST_F(OutgoingTest, BannerRemovedStillApprovesTheRecipients) {
  // prop_noSignature removes only the banner; approval of all three recipients still happens.
  h.tg.prop_noSignature = 1;
  auto item = composed({.subject = "lunch", .body = "See you."});

  send(item);

  EXPECT_EQ(stored(item).body, "See you.");
  for (const char* address : {"carol@one.example", "dan@two.example", "eve@three.example"})
    EXPECT_TRUE(h.listed("TAPPROVED", address)) << address;
}

TEST_F(OutgoingTest, ApprovalOffStillStampsTheBanner) {
  h.tg.prop_ApproveRecepientsOnSend = 0;
  auto item = composed({.subject = "lunch", .body = "See you."});

  send(item);

  EXPECT_NE(stored(item).body, "See you.");
  EXPECT_FALSE(h.listed("TAPPROVED", "carol@one.example"));
}

// Mail the person copies to themselves must not approve their own address:
// every spam forged in their name would then pass.
TEST_F(OutgoingTest, OwnAddressesAreNeverApprovedOnSend) {
  // Own addresses are given in mixed forms: a bracketed display address, a comma list and upper
  // case. The recipients use other cases and the Cc, Bcc and To types, and none is approved.
  h.tg.prop_SenderAddress = "Ann Lee <ann@home.example>";
  h.tg.prop_OwnAddresses = "ann.lee@work.example, Ann <ANN@old.example>";
  const platform::Recipient self{"Ann Lee", {"SMTP", "Ann@Home.example", "Ann Lee"}, platform::olCC};
  const platform::Recipient alias{"Ann", {"SMTP", "ann.lee@work.example", "Ann"}, platform::olBCC};
  const platform::Recipient old{"Ann", {"SMTP", "ann@old.example", "Ann"}, platform::olTo};
  auto item = composed({.subject = "lunch", .recipients = {kCarol, self, alias, old}, .body = "See you."});

  send(item);

  EXPECT_TRUE(h.listed("TAPPROVED", "carol@one.example"));
  for (const char* own : {"ann@home.example", "ann.lee@work.example", "ann@old.example"})
    EXPECT_FALSE(h.listed("TAPPROVED", own)) << own;
}

TEST_F(OutgoingTest, RecipientsAlreadyApprovedRaiseNoQuestion) {
  // Carol is already approved, stored in upper case, so only Dan and Eve are added, with no box
  // shown.
  h.listEntry("TAPPROVED", "CAROL@ONE.EXAMPLE", "Carol");
  h.tg.cacheTables();
  auto item = composed({.subject = "lunch", .body = "See you."});

  send(item);  // an "already approved" box would be unexpected

  EXPECT_TRUE(h.listed("TAPPROVED", "dan@two.example"));
}

TEST_F(OutgoingTest, ErrorEndsTheHandlerAndClearsTheApprovingFlag) {
  auto item = composed({.subject = "lunch", .body = "See you."});
  // The next read of the recipients fails, which stops the handler after the banner has been
  // stamped but before any approval.
  h.memoryStore()->failNext("MailItem.Recipients", platform::Error(-1, "store busy"));

  send(item);

  EXPECT_NE(stored(item).body, "See you.") << "the banner added before the error stays";
  EXPECT_FALSE(h.listed("TAPPROVED", "carol@one.example"));

  // Nothing of the send's quiet approval lingers: the user is told of a duplicate.
  h.listEntry("TAPPROVED", "ANN@EXAMPLE.ORG", "Ann");
  h.ui.expectBox(platform::answer::kOk, "Account already approved.");
  // approveSenderEx still returns true after showing the duplicate box.
  EXPECT_TRUE(h.tg.approveSenderEx("ann@example.org", "Ann"));
}

TEST_F(OutgoingTest, MessageWithoutAnyBodyHasNoEditorType) {
  // With neither a plain nor an HTML body, the handler reports editor type 0 in a box, leaves the
  // body empty and still approves the recipients.
  auto item = composed({.subject = "lunch"});
  h.ui.expectBox(platform::answer::kOk, "Unrecognised EditorType: 0");

  send(item);

  EXPECT_EQ(h.ui.boxes().at(0).title, "Tollgate");
  EXPECT_TRUE(stored(item).body.empty());
  EXPECT_TRUE(h.listed("TAPPROVED", "carol@one.example"));
}

}  // namespace
}  // namespace tollgate::testing
