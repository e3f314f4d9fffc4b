// The guards inside the screening, on both stores: what is held, what is
// challenged, what bounces may junk, and what the screening log counts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "challenge/bounce_key.h"
#include "platform/text.h"
#include "screening/screening_harness.h"
#include "stats/screening_log.h"

namespace tollgate::testing {
namespace {

using namespace std::chrono;

// A sender on no list, so unless a guard intervenes the screening holds their mail and challenges
// them.
const Party kStranger{"Bob Stone", "bob@stranger.example"};
const Party kFriend{"Cleo Park", "cleo@friend.example"};
// The sender of the bounce notices below; the guard table holds mail from such daemon addresses
// without a challenge.
const Party kDaemon{"Mail Delivery System", "MAILER-DAEMON@mx.example"};
// Set as the token secret in each fixture and passed to challengeMessageId, so a key the test
// computes is the one the screening checks.
constexpr const char* kSecret = "0123456789abcdef";

// Every test mail goes to kMe with the same body. Tests vary the subject so several mails from one
// sender stay distinct, and pass headers to trip a guard.
TestMail from(const Party& sender, std::vector<std::pair<std::string, std::string>> headers = {},
              std::string subject = "hello") {
  return {.from = sender, .to = {kMe}, .subject = std::move(subject), .body = "Hi Ann.\r\n", .headers = std::move(headers)};
}

// Parameterised by store kind; the instantiations below run every test on both the memory store
// and a Maildir.
class GuardScreeningTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // The secret is set before any screening, so every challenge sent in a test carries a key
  // derived from it.
  GuardScreeningTest() : h(GetParam()) { h.tg.prop_TokenSecret = kSecret; }

  // Screens a new message; returns its EntryID.
  std::string screen(const TestMail& mail) {
    // The message is stored in the Inbox first, then its item is fetched back and screened, as an
    // arriving mail would be.
    auto id = h.put(Folder::Inbox, mail);
    h.tg.screenMessage(h.item(Folder::Inbox, id), false);
    return id;
  }
  // Yields "" when the item was not saved or has no status, so a vanished item fails the
  // comparison instead of throwing.
  std::string statusOf(const std::string& id) { return h.saved(id).value_or(SavedItem{}).status.value_or(""); }
  // A missing item falls back to the folder of a default-constructed SavedItem.
  Folder folderOf(const std::string& id) { return h.saved(id).value_or(SavedItem{}).folder; }
  // Sums every screening-log row that carries this counter, giving 0 when none does.
  std::int64_t counted(const std::string& counter) {
    std::int64_t n = 0;
    for (auto& row : h.tg.screeningLog().counts())
      if (row.counter == counter) n += row.count;
    return n;
  }

  ScreeningHarness h;
};

// Three mails within the interval give one challenge. The first is stamped challenged; the later
// two are stamped none and kept unread in quarantine.
TEST_P(GuardScreeningTest, OneChallengePerSenderPerInterval) {
  auto first = screen(from(kStranger));
  auto second = screen(from(kStranger, {}, "again"));
  auto third = screen(from(kStranger, {}, "and again"));
  EXPECT_EQ(h.outgoingCount(), 1);
  EXPECT_EQ(statusOf(first), "challenged");
  EXPECT_EQ(statusOf(second), "none");
  EXPECT_EQ(statusOf(third), "none");
  EXPECT_EQ(folderOf(third), Folder::Quarantined);
  EXPECT_TRUE(h.saved(third)->unread);

  // At 23 hours after the first challenge the sender is still pending, so no new challenge goes
  // out. Two more hours make 25, and the next mail is challenged, so the interval lies above 23
  // and at most 25 hours.
  h.clock.advance(hours(23));
  screen(from(kStranger, {}, "a day on"));
  EXPECT_EQ(h.outgoingCount(), 1);
  h.clock.advance(hours(2));
  screen(from(kStranger, {}, "past the interval"));
  EXPECT_EQ(h.outgoingCount(), 2);

  // Each of the five mails counts as held. Challenged counts the first and the fifth, and the
  // three in between count as not challenged because the sender was pending.
  EXPECT_EQ(counted(kCountHeld), 5);
  EXPECT_EQ(counted(kCountChallenged), 2);
  EXPECT_EQ(counted("not challenged: sender pending"), 3);
}

// One pass over the Inbox counts each arrival once: the two approved mails as passed, the banned
// sender's as deleted and the stranger's as held.
TEST_P(GuardScreeningTest, TheInboxPassCountsPassedAndDeletedMail) {
  h.listEntry("TAPPROVED", kFriend.address);
  h.listEntry("TBANNED", "spam@junk.example");
  // The list entries are written to the store and then loaded with cacheTables, because the
  // screening reads the cached tables.
  h.tg.cacheTables();
  h.put(Folder::Inbox, from(kFriend));
  h.put(Folder::Inbox, from(kFriend, {}, "again"));
  // An empty display name; only the banned address matters here.
  h.put(Folder::Inbox, from({"", "spam@junk.example"}));
  h.put(Folder::Inbox, from(kStranger));
  h.tg.processInbox();
  EXPECT_EQ(counted(kCountPassed), 2);
  EXPECT_EQ(counted(kCountDeleted), 1);
  EXPECT_EQ(counted(kCountHeld), 1);
  // Re-screening the quarantine is no arrival.
  h.tg.rescreenQuarantine();
  // The passed count stays at 2 after the quarantine is rescreened, since those mails already
  // arrived once.
  EXPECT_EQ(counted(kCountPassed), 2);
}

// With an interval of 0 the pending-sender guard never applies, so two mails from one sender at
// the same instant give two challenges.
TEST_P(GuardScreeningTest, IntervalZeroChallengesEveryMessage) {
  h.tg.prop_ChallengeIntervalHours = 0;
  screen(from(kStranger));
  screen(from(kStranger, {}, "again"));
  EXPECT_EQ(h.outgoingCount(), 2);
}

// An autoresponder is quarantined with a stamp naming the guard. No challenge goes out, and the
// log counts the mail under that reason.
TEST_P(GuardScreeningTest, AutomatedMailIsHeldWithoutAChallenge) {
  auto id = screen(from(kStranger, {{"Auto-Submitted", "auto-replied"}}));
  EXPECT_EQ(statusOf(id), "held, not challenged: auto-submitted");
  EXPECT_EQ(folderOf(id), Folder::Quarantined);
  EXPECT_EQ(h.outgoingCount(), 0);
  EXPECT_EQ(counted("not challenged: auto-submitted"), 1);
}

// Three different senders are used so that the pending-sender guard holds none of them. With a cap
// of 2, the third and the fourth mail are held, and the fourth one's stamp names the cap.
TEST_P(GuardScreeningTest, RateCapHoldsPastTheLimit) {
  h.tg.prop_MaxChallengesPerHour = 2;
  for (int i = 0; i < 3; ++i) screen(from({"", "s" + std::to_string(i) + "@stranger.example"}));
  auto capped = screen(from({"", "late@stranger.example"}));
  EXPECT_EQ(h.outgoingCount(), 2);
  EXPECT_EQ(statusOf(capped), "held, not challenged: rate cap");
  // After 61 minutes the two earlier challenges fall out of the hour, so the next stranger is
  // challenged and the count reaches 3.
  h.clock.advance(minutes(61));
  screen(from({"", "next@stranger.example"}));
  EXPECT_EQ(h.outgoingCount(), 3);
}

// A score of 2.1 stays under the threshold and is challenged. A score of exactly 6.5 meets it and
// is held without a challenge, so the comparison includes the threshold.
TEST_P(GuardScreeningTest, SpamGateHoldsOrDeletes) {
  h.tg.prop_SpamHeader = "X-Spam-Score";
  h.tg.prop_SpamThreshold = "6.5";
  auto low = screen(from({"", "a@stranger.example"}, {{"X-Spam-Score", "2.1"}}));
  auto high = screen(from({"", "b@stranger.example"}, {{"X-Spam-Score", "6.5"}}));
  EXPECT_EQ(statusOf(low), "challenged");
  EXPECT_EQ(statusOf(high), "held, not challenged: spam score");
  // SpamAction 1 turns the hold into a delete, and the mail scored 9 goes to Deleted Items. Only
  // the first of the three mails was challenged.
  h.tg.prop_SpamAction = 1;
  auto deleted = screen(from({"", "c@stranger.example"}, {{"X-Spam-Score", "9"}}));
  EXPECT_EQ(folderOf(deleted), Folder::DeletedItems);
  EXPECT_EQ(statusOf(deleted), "deleted: spam score");
  EXPECT_EQ(h.outgoingCount(), 1);
}

// With a trusted server id set, an approved sender passes only when that server's topmost
// Authentication-Results vouches for the From domain. Otherwise the mail is held, and such holds
// send no challenge.
TEST_P(GuardScreeningTest, TrustedServerVouchesForApprovedSenders) {
  h.listEntry("TAPPROVED", kFriend.address);
  h.tg.cacheTables();
  h.tg.prop_TrustedAuthServId = "mx.home.example";
  // No Authentication-Results at all, so the mail is held.
  auto forged = screen(from(kFriend));
  // A dkim pass whose domain matches the sender's passes as approved.
  auto signedMail = screen(from(kFriend, {{"Authentication-Results", "mx.home.example; dkim=pass header.d=friend.example"}}));
  // A pass written by the sender below our server's header counts for nothing.
  auto lowerPass = screen(from(kFriend, {{"Authentication-Results", "mx.home.example; spf=softfail"},
                                         {"Authentication-Results", "mx.home.example; dmarc=pass"}}));
  EXPECT_EQ(statusOf(forged), "held: unauthenticated approved sender");
  EXPECT_EQ(folderOf(forged), Folder::Quarantined);
  EXPECT_EQ(statusOf(signedMail), "approved");
  EXPECT_EQ(statusOf(lowerPass), "held: unauthenticated approved sender");
  EXPECT_EQ(h.outgoingCount(), 0);

  // Clearing the server id switches the check off, so the same unsigned mail that was held at the
  // start now passes as approved.
  h.tg.prop_TrustedAuthServId.clear();
  EXPECT_EQ(statusOf(screen(from(kFriend))), "approved");
}

// A dmarc=fail or spf=fail from the trusted server holds a stranger's mail without a challenge,
// and the stamp names the failure. An spf pass lets the ordinary challenge go, so only one is
// sent.
TEST_P(GuardScreeningTest, ForgedStrangersAreNotChallenged) {
  h.tg.prop_TrustedAuthServId = "mx.home.example";
  auto dmarc = screen(from({"", "a@bank.example"}, {{"Authentication-Results", "mx.home.example; dmarc=fail"}}));
  auto spf = screen(from({"", "b@bank.example"}, {{"Authentication-Results", "mx.home.example; spf=fail"}}));
  auto real = screen(from({"", "c@shop.example"}, {{"Authentication-Results", "mx.home.example; spf=pass smtp.mailfrom=shop.example"}}));
  EXPECT_EQ(statusOf(dmarc), "held, not challenged: dmarc=fail");
  EXPECT_EQ(statusOf(spf), "held, not challenged: spf=fail");
  EXPECT_EQ(statusOf(real), "challenged");
  EXPECT_EQ(h.outgoingCount(), 1);
}

// Bounces: only one that returns our challenge may junk held mail.
class BounceKeyTest : public GuardScreeningTest {
 protected:
  // Each bounce test starts with a held mail from the stranger and the stranger on the pending
  // list. The list entry is keyed by the upper-cased address, as the lists are looked up.
  void SetUp() override {
    heldId = h.hold(from(kStranger, {}, "my first mail"), kCodeword);
    h.tg.lists().hold(platform::toUpperAscii(kStranger.address), kStranger.name);
  }
  // The Message-ID of our challenge to the stranger, made from the secret, the address, a token
  // and the domain. A bounce that quotes it carries the key.
  std::string ourMessageId() { return challengeMessageId(kSecret, kStranger.address, "1765530000.1.0a0b", "home.example"); }
  // A plain bounce from the daemon with an empty return path that names the stranger as the failed
  // recipient. The caller chooses the body, where a key may be quoted.
  TestMail notice(std::string body) {
    return {.from = kDaemon, .to = {kMe}, .subject = "failure notice", .body = std::move(body),
            .headers = {{"Return-Path", "<>"}, {"X-Failed-Recipients", kStranger.address}}};
  }
  // A delivery status report from the daemon whose final recipient is the stranger. The action
  // defaults to failed, and returnedHeaders holds the headers of the bounced mail, where a key may
  // be.
  TestMail report(std::string returnedHeaders, std::string action = "failed") {
    return {.kind = TestMail::Kind::Report, .from = kDaemon, .to = {kMe}, .subject = "Undelivered Mail",
            .body = "Your message could not be delivered.\r\n", .headers = {{"Return-Path", "<>"}},
            .deliveryStatus = "Reporting-MTA: dns; mx.stranger.example\r\n\r\nFinal-Recipient: rfc822; <" +
                              kStranger.address + ">\r\nAction: " + action + "\r\nStatus: 5.1.1\r\n",
            .returnedHeaders = std::move(returnedHeaders)};
  }
  std::string heldId;
};

// The notice meets every other rule but quotes no key. So the held mail stays, the stranger stays
// pending and the notice is stamped as not quarantined.
TEST_P(BounceKeyTest, ForgedNoticeNamingAPendingSenderJunksNothing) {
  auto id = screen(notice("Delivery to bob@stranger.example failed.\r\n"));
  EXPECT_EQ(folderOf(heldId), Folder::Quarantined);
  EXPECT_TRUE(h.tg.lists().nameOf(platform::toUpperAscii(kStranger.address)).has_value());
  EXPECT_EQ(statusOf(id), "Failed - not quarantined");
}

// Quoting our Message-ID in the body is enough: the held mail is junked and the notice itself goes
// to Deleted Items.
TEST_P(BounceKeyTest, NoticeReturningOurChallengeJunksHeldMail) {
  auto id = screen(notice("--- Below this line is a copy of the message.\r\n\r\nMessage-ID: " + ourMessageId() +
                          "\r\nSubject: Your original email was quarantined\r\n"));
  EXPECT_EQ(folderOf(heldId), Folder::DeletedItems);
  EXPECT_EQ(statusOf(heldId), "junk");
  EXPECT_EQ(folderOf(id), Folder::DeletedItems);
  EXPECT_EQ(statusOf(id), "Return path missing");
}

// The key is bound to an address. One made for another recipient does not match the stranger named
// in the notice, so the held mail stays.
TEST_P(BounceKeyTest, AKeyMadeForAnotherAddressDoesNotCount) {
  auto otherId = challengeMessageId(kSecret, "eve@stranger.example", "1765530000.1.0a0b", "home.example");
  screen(notice("Message-ID: " + otherId + "\r\n"));
  EXPECT_EQ(folderOf(heldId), Folder::Quarantined);
}

// A failed report that returns our key junks the held mail, is deleted itself and takes the
// stranger off the pending list.
TEST_P(BounceKeyTest, ReportAboutOurChallengeJunksHeldMailAndGoes) {
  auto id = screen(report("From: ann@home.example\r\nMessage-ID: " + ourMessageId() + "\r\nSubject: quarantined\r\n"));
  EXPECT_EQ(folderOf(heldId), Folder::DeletedItems);
  EXPECT_EQ(folderOf(id), Folder::DeletedItems);
  EXPECT_FALSE(h.tg.lists().nameOf(platform::toUpperAscii(kStranger.address)).has_value());
}

// Our challenge header in the returned headers vouches for the report just as the Message-ID does.
TEST_P(BounceKeyTest, ReportCarryingOurChallengeHeaderCounts) {
  screen(report("From: ann@home.example\r\nTG_CHALLENGE: Bob Stone\r\nSubject: quarantined\r\n"));
  EXPECT_EQ(folderOf(heldId), Folder::DeletedItems);
}

// A report with an unrelated Message-ID, and one with our key but the action delayed, are both
// left unstamped in the Inbox; only a failed delivery with a key counts.
TEST_P(BounceKeyTest, OtherReportsAreLeftAlone) {
  auto unkeyed = screen(report("From: ann@home.example\r\nMessage-ID: <42@home.example>\r\n"));
  auto delayed = screen(report("Message-ID: " + ourMessageId() + "\r\n", "delayed"));
  for (auto& id : {unkeyed, delayed}) {
    EXPECT_EQ(folderOf(id), Folder::Inbox);
    EXPECT_EQ(statusOf(id), "");
  }
  EXPECT_EQ(folderOf(heldId), Folder::Quarantined);
}

// Without bounce keys a report is trusted as a plain notice is: it must come
// from a mail daemon with an empty return path and name a pending sender.
TEST_P(BounceKeyTest, WithoutKeysAReportNamingAPendingSenderJunksHeldMail) {
  // Bounce keys are switched off. Each of the next three reports breaks one rule (final recipient
  // not pending, sender not a daemon, return path not empty), and none of them junks anything.
  h.tg.prop_BounceKeys = 0;
  auto aboutOtherMail = report("");
  aboutOtherMail.deliveryStatus =
      "Reporting-MTA: dns; mx.example\r\n\r\nFinal-Recipient: rfc822; eve@else.example\r\nAction: failed\r\n";
  auto fromAPerson = report("");
  fromAPerson.from = Party{"", "eve@else.example"};
  auto withReturnPath = report("");
  withReturnPath.headers = {{"Return-Path", "<eve@else.example>"}};
  const auto notOurs = screen(aboutOtherMail);
  const auto forged = screen(fromAPerson);
  const auto returnPath = screen(withReturnPath);
  for (auto& id : {notOurs, forged, returnPath}) {
    EXPECT_EQ(folderOf(id), Folder::Inbox) << id;
    EXPECT_EQ(statusOf(id), "") << id;
  }
  EXPECT_EQ(folderOf(heldId), Folder::Quarantined);

  // A report that keeps all three rules junks the held mail without any key. It is deleted with
  // the return-path stamp and takes the stranger off the pending list.
  auto unkeyed = screen(report(""));
  EXPECT_EQ(folderOf(heldId), Folder::DeletedItems);
  EXPECT_EQ(statusOf(heldId), "junk");
  EXPECT_EQ(folderOf(unkeyed), Folder::DeletedItems);
  EXPECT_EQ(statusOf(unkeyed), "Return path missing");
  EXPECT_FALSE(h.tg.lists().nameOf(platform::toUpperAscii(kStranger.address)).has_value());
}

// Test names take the store's name, so each case shows once per store.
INSTANTIATE_TEST_SUITE_P(Stores, GuardScreeningTest, ::testing::Values(StoreKind::Memory, StoreKind::Maildir),
                         [](const auto& info) { return std::string(nameOf(info.param)); });
INSTANTIATE_TEST_SUITE_P(Stores, BounceKeyTest, ::testing::Values(StoreKind::Memory, StoreKind::Maildir),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace tollgate::testing

namespace tollgate::testing {
namespace {

// Reads the fixture whole and in binary, so CR LF line ends reach the parser unchanged. A file
// that cannot be opened yields empty text, which the placeholder assert in the first test then
// catches.
std::string fixtureText(const std::string& name) {
  std::ifstream in(std::string(TOLLGATE_FIXTURES) + "/mail/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bounces as mail servers write them, read from real files: reports that
// return the whole challenge (message/rfc822) or its headers only, bounces
// that are no report and attach either, and a report wrapped in a
// multipart/mixed.
class DeliveryReportFileTest : public ::testing::TestWithParam<const char*> {};

// Every fixture is screened twice on a Maildir: first as a copy whose Message-ID has the challenge
// form, then as the copy with our real key.
TEST_P(DeliveryReportFileTest, BounceOfOurChallengeJunksHeldMail) {
  ScreeningHarness h(StoreKind::Maildir);
  h.tg.prop_TokenSecret = kSecret;
  const auto held = h.hold(from(kStranger, {}, "my first mail"), kCodeword);
  h.tg.lists().hold("BOB@STRANGER.EXAMPLE", kStranger.name);

  auto eml = fixtureText(GetParam());
  // The fixture marks where the returned Message-ID goes; 14 is the length of that marker.
  const auto at = eml.find("@@MESSAGE_ID@@");
  ASSERT_NE(at, std::string::npos);
  auto forged = eml;
  // A Message-ID of the challenge form that the test expects not to vouch for the stranger.
  forged.replace(at, 14, "<tg.1765530000.1.0a0b.000000000000000000000000@home.example>");
  eml.replace(at, 14, challengeMessageId(kSecret, kStranger.address, "1765530000.1.0a0b", "home.example"));
  // The key of the other kind of file carries our challenge header; strip it
  // from the forged copy so only the Message-ID can vouch.
  for (auto header = forged.find("TG_CHALLENGE:"); header != std::string::npos; header = forged.find("TG_CHALLENGE:"))
    forged.erase(header, forged.find('\n', header) - header + 1);

  // The forged copy must change nothing: the held mail stays in quarantine and the bounce stays in
  // the Inbox.
  const auto forgedId = h.putFile(Folder::Inbox, forged);
  h.tg.screenMessage(h.item(Folder::Inbox, forgedId), false);
  EXPECT_EQ(h.saved(held)->folder, Folder::Quarantined);
  EXPECT_EQ(h.saved(forgedId)->folder, Folder::Inbox);

  // The copy carrying the real key junks the held mail and is deleted itself.
  const auto report = h.putFile(Folder::Inbox, eml);
  h.tg.screenMessage(h.item(Folder::Inbox, report), false);
  EXPECT_EQ(h.saved(held)->folder, Folder::DeletedItems);
  EXPECT_EQ(h.saved(held)->status, "junk");
  EXPECT_EQ(h.saved(report)->folder, Folder::DeletedItems);
}

// Without bounce keys, any of them naming a pending sender junks the held
// mail, as a plain notice does.
TEST_P(DeliveryReportFileTest, WithoutBounceKeysTheBounceJunksHeldMail) {
  // No token secret is set, and with keys off the Message-ID filled in below carries no key at
  // all. The bounce must still junk the held mail because it names the pending stranger.
  ScreeningHarness h(StoreKind::Maildir);
  h.tg.prop_BounceKeys = 0;
  const auto held = h.hold(from(kStranger, {}, "my first mail"), kCodeword);
  h.tg.lists().hold("BOB@STRANGER.EXAMPLE", kStranger.name);
  auto eml = fixtureText(GetParam());
  eml.replace(eml.find("@@MESSAGE_ID@@"), 14, "<20261212085959.1@home.example>");

  const auto bounce = h.putFile(Folder::Inbox, eml);
  h.tg.screenMessage(h.item(Folder::Inbox, bounce), false);
  EXPECT_EQ(h.saved(held)->folder, Folder::DeletedItems);
  EXPECT_EQ(h.saved(held)->status, "junk");
  EXPECT_EQ(h.saved(bounce)->folder, Folder::DeletedItems);
}

// Five bounce layouts; each test name is the file name up to its first dot.
INSTANTIATE_TEST_SUITE_P(Files, DeliveryReportFileTest,
                         ::testing::Values("dsn_returned_message.eml", "dsn_returned_headers.eml",
                                           "bounce_attached_message.eml", "bounce_attached_headers.eml",
                                           "bounce_wrapped_report.eml"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace tollgate::testing
