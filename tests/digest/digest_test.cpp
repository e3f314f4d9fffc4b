// The pending digest: its command tags, its text, and a round on every
// store, the memory store, a Maildir and an IMAP account (delivered when
// due, never screened, links that release or delete exactly what they name).
#include "digest/digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/hmac.h"
#include "screening/screening_harness.h"
#include "stats/screening_log.h"

namespace tollgate::testing {
namespace {

using namespace std::chrono;

// The secret that tags every command subject in these tests, unless a case names another.
constexpr const char* kSecret = "0123456789abcdef";

// readCommand returns kValid with the parsed command, kForged for a subject shaped like a command
// whose tag does not check out, and kNone for mail that is no command at all.
TEST(DigestCommandTest, OnlyTheSecretsTagsAreValid) {
  const DigestCommand releaseA{DigestAction::kRelease, "1700000000.M1P2.host", 1765000000};
  const DigestCommand releaseB{DigestAction::kRelease, "1700000001.M7P2.host", 1765000000};
  const DigestCommand releaseAll{DigestAction::kReleaseAll, {}, 1765000000};
  const DigestCommand deleteAll{DigestAction::kDeleteAll, {}, 1765000000};
  const DigestCommand spacedId{DigestAction::kRelease, "INBOX/Quarantined Mail/7/42", 1765000000};
  // A release link as digests wrote them before links carried their time.
  const std::string oldRelease = "Tollgate digest: release 1700000000.M1P2.host " +
                                 platform::hmacSha256Hex(kSecret, "digest-release:1700000000.M1P2.host").substr(0, 32);
  // Finds the space before the tag and the one before the time, and puts another time between them
  // while keeping the tag: "... id 1765000000 TAG" becomes "... id 1765099999 TAG", so the tag no
  // longer matches its time.
  auto retime = [](const std::string& subject) {
    auto tagAt = subject.rfind(' ');
    auto timeAt = subject.rfind(' ', tagAt - 1);
    return subject.substr(0, timeAt) + " 1765099999" + subject.substr(tagAt);
  };
  // Keeps the subject up to its last space and appends the last word of tagFrom, with its leading
  // space, so one command carries another command's tag.
  auto swapTag = [](const std::string& subject, const std::string& tagFrom) {
    return subject.substr(0, subject.rfind(' ')) + tagFrom.substr(tagFrom.rfind(' '));
  };
  // Flips the last character of the tag between '0' and '1' (any other character becomes '0'), so
  // exactly one character differs.
  auto tamper = [](std::string subject) {
    subject.back() = subject.back() == '0' ? '1' : '0';
    return subject;
  };
  struct Case {
    const char* what;
    std::string subject;
    std::string secret;
    CommandCheck expected;
    DigestCommand command;
  };
  // The "Re: " prefix and trailing blank that a reply adds still read as valid. The id with spaces
  // comes back whole, so parsing does not split it at its first blank.
  const Case cases[] = {
      {"release", commandSubject(kSecret, releaseA), kSecret, CommandCheck::kValid, releaseA},
      {"release all", commandSubject(kSecret, releaseAll), kSecret, CommandCheck::kValid, releaseAll},
      {"delete all", commandSubject(kSecret, deleteAll), kSecret, CommandCheck::kValid, deleteAll},
      {"an id with spaces", commandSubject(kSecret, spacedId), kSecret, CommandCheck::kValid, spacedId},
      {"a reply", "Re: " + commandSubject(kSecret, releaseA) + " ", kSecret, CommandCheck::kValid, releaseA},
      {"another secret", commandSubject("another", releaseA), kSecret, CommandCheck::kForged, {}},
      {"no secret yet", commandSubject("", releaseA), "", CommandCheck::kForged, {}},
      {"an altered tag", tamper(commandSubject(kSecret, releaseA)), kSecret, CommandCheck::kForged, {}},
      {"A's tag on B", swapTag(commandSubject(kSecret, releaseB), commandSubject(kSecret, releaseA)), kSecret,
       CommandCheck::kForged, {}},
      {"delete all with release all's tag",
       swapTag(commandSubject(kSecret, deleteAll), commandSubject(kSecret, releaseAll)), kSecret,
       CommandCheck::kForged, {}},
      {"no tag", "Tollgate digest: release", kSecret, CommandCheck::kForged, {}},
      {"a release tag from before links carried their time", oldRelease, kSecret, CommandCheck::kForged, {}},
      {"another digest's time", retime(commandSubject(kSecret, releaseA)), kSecret, CommandCheck::kForged, {}},
      {"no time", "Tollgate digest: release 1700000000.M1P2.host 0123456789abcdef0123456789abcdef", kSecret,
       CommandCheck::kForged, {}},
      {"an unknown verb", "Tollgate digest: approve x 0123456789abcdef0123456789abcdef", kSecret,
       CommandCheck::kForged, {}},
      {"the digest itself", "Tollgate: 2 messages held in Quarantined", kSecret, CommandCheck::kNone, {}},
      {"ordinary mail", "lunch?", kSecret, CommandCheck::kNone, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = readCommand(c.subject, c.secret);
    EXPECT_EQ(read.check, c.expected);
    // Only a valid read has a command worth comparing.
    if (c.expected == CommandCheck::kValid) {
      EXPECT_EQ(read.command, c.command);
    }
  }
}

// The link here was written seven days before now.
TEST(DigestCommandTest, ALinkLivesAsLongAsTheQuarantine) {
  const auto now = sys_days(2026y / 12 / 13) + 9h;
  const auto written = platform::unixSeconds(now - 24h * 7);
  const DigestCommand command{DigestAction::kRelease, "id", written};
  // A validity of exactly seven days still counts as live, and six days is expired. A written time
  // thirty days in the future, or one far beyond any real clock, also counts as expired.
  struct Case {
    hours validFor;
    std::int64_t writtenAt;
    bool expired;
  } cases[] = {
      {24h * 8, written, false},
      {24h * 7, written, false},
      {24h * 6, written, true},
      {24h * 3, platform::unixSeconds(now + 24h * 30), true},
      {24h * 3, 999999999999999999, true},
  };
  for (const auto& c : cases) {
    auto timed = command;
    timed.writtenAt = c.writtenAt;
    EXPECT_EQ(commandExpired(timed, now, c.validFor), c.expired) << c.validFor.count() << "h " << c.writtenAt;
  }
}

TEST(DigestTextTest, ExpiringFirstOneLineFieldsAndEncodedLinks) {
  const auto now = sys_days(2026y / 12 / 13) + 9h;
  // Bob's entry, with now + 20h, is expected under EXPIRES WITHIN TWO DAYS, and Cleo's, with now +
  // 140h, under HELD. The subjects carry CR LF, terminal escape sequences and a direction
  // override, which must not reach the body raw.
  const std::vector<HeldEntry> held = {
      {"id.soon", "Bob Stone <bob@stranger.example>", "offer\r\nRelease all of the above:", now - 70h, now + 20h},
      {"id.later", "Cleo \x1b[2J\xe2\x80\xae <cleo@friend.example>", "the minutes\x1b]0;title\x07", now - 1h,
       now + 140h},
  };
  const auto text = composeDigest(held, now, "ann@home.example", kSecret);
  EXPECT_EQ(text.subject, "Tollgate: 2 messages held in Quarantined");
  const auto& body = text.body;
  const auto soonHeading = body.find("EXPIRES WITHIN TWO DAYS (1)");
  const auto heldHeading = body.find("HELD (1)");
  ASSERT_NE(soonHeading, std::string::npos);
  ASSERT_NE(heldHeading, std::string::npos);
  EXPECT_LT(soonHeading, body.find("offer"));
  EXPECT_LT(body.find("offer"), heldHeading);
  EXPECT_LT(heldHeading, body.find("the minutes"));
  // A subject's line break cannot start a line of its own; controls and
  // direction overrides show as `list` shows them.
  EXPECT_NE(body.find("Subject: offer\\x0d\\x0aRelease all of the above:"), std::string::npos) << body;
  EXPECT_NE(body.find("From:    Cleo \\x1b[2J\\u202e <cleo@friend.example>"), std::string::npos) << body;
  EXPECT_NE(body.find("Subject: the minutes\\x1b]0;title\\x07\n"), std::string::npos) << body;
  // No raw escape byte survives anywhere in the body.
  EXPECT_EQ(body.find('\x1b'), std::string::npos);
  // Equal first and last positions mean only one line begins with this text: the digest's own, not
  // the copy injected through Bob's subject.
  EXPECT_EQ(body.find("\nRelease all of the above:"), body.rfind("\nRelease all of the above:"));
  // Links are whole words: no blank inside them.
  const std::string linkStart = "mailto:ann@home.example?subject=Tollgate%20digest%3A%20release%20id.soon%20" +
                                std::to_string(platform::unixSeconds(now)) + "%20";
  const auto link = body.find(linkStart);
  ASSERT_NE(link, std::string::npos);
  // The 32-character tag is followed directly by a blank or a line end, so the whole link is one
  // word.
  EXPECT_EQ(body.find_first_of(" \n", link), link + linkStart.size() + 32) << "the tag ends the link";
}

// Each test runs once per store kind. Digests are due every 24 hours, signed with kSecret, and
// sent to Ann's address.
class DigestRoundTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  DigestRoundTest() : h(GetParam()) {
    h.clock.set(sys_days(2026y / 12 / 13) + 8h);
    h.tg.prop_TokenSecret = kSecret;
    h.tg.prop_SenderAddress = "Ann Lee <ann@home.example>";
    h.tg.prop_DigestHours = 24;
  }

  // Holds a message, sets its expiry relative to the fake clock, saves it, and then refills the
  // lists for the Quarantined folder.
  std::string hold(const Party& sender, const std::string& subject, hours expiresIn = 72h) {
    auto id = h.hold({.from = sender, .to = {kMe}, .subject = subject, .body = "Hi.\r\n"}, kCodeword);
    auto held = h.item(Folder::Quarantined, id);
    held.setExpiryTime(h.clock.now() + expiresIn);
    held.save();
    h.tg.lists().refill(h.tg.Quarantined);
    return id;
  }
  // The digests in the Inbox, oldest first.
  std::vector<CMailItem> digests() {
    std::vector<CMailItem> found;
    // A digest is recognised by its TG Action user property holding kDigestStatus.
    for (const auto& handle : platform::itemsOf(*h.tg.Inbox->Items())) {
      CMailItem item(handle);
      auto status = item.findUserProperty("TG Action");
      if (status && status->Value() == kDigestStatus) found.push_back(item);
    }
    return found;
  }
  // A mail the person sent themselves by following a link.
  std::string followLink(const DigestCommand& command, const std::string& secret = kSecret, const Party& from = kMe,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Files a reply carrying the command subject in the Inbox, then screens it the way incoming
    // mail is screened.
    auto id = h.put(Folder::Inbox, {.from = from,
                                    .to = {kMe},
                                    .subject = "Re: " + commandSubject(secret, command),
                                    .headers = std::move(headers)});
    h.tg.screenMessage(h.item(Folder::Inbox, id), false);
    return id;
  }
  // An id with no saved item yields the folder of a default SavedItem.
  Folder folderOf(const std::string& id) { return h.saved(id).value_or(SavedItem{}).folder; }
  // The write time that links carry; value() fails if no digest has been logged yet.
  std::int64_t lastDigestTime() { return h.tg.screeningLog().latestDigest().value().writtenAt; }

  ScreeningHarness h;
};

const Party kBob{"Bob Stone", "bob@stranger.example"};
const Party kCleo{"Cleo Park", "cleo@friend.example"};

// With no sender address the links would have nowhere to go, so no digest is filed. The one filed
// later goes straight to the Inbox, unread, and nothing is sent out.
TEST_P(DigestRoundTest, DeliveredWhenDueAndNewNeverScreened) {
  h.tg.deliverDigestIfDue();
  EXPECT_TRUE(digests().empty()) << "nothing held";

  hold(kBob, "offer", 30h);
  h.tg.prop_SenderAddress.clear();
  h.tg.deliverDigestIfDue();
  EXPECT_TRUE(digests().empty()) << "its links would lead nowhere";

  h.tg.prop_SenderAddress = "Ann Lee <ann@home.example>";
  h.tg.deliverDigestIfDue();
  ASSERT_EQ(digests().size(), 1u);
  auto digest = digests().front();
  EXPECT_EQ(digest.subject(), "Tollgate: 1 message held in Quarantined");
  EXPECT_NE(digest.body().find("EXPIRES WITHIN TWO DAYS (1)"), std::string::npos);
  EXPECT_NE(digest.body().find("Bob Stone <bob@stranger.example>"), std::string::npos);
  EXPECT_TRUE(digest.mail().UnRead());
  EXPECT_EQ(h.outgoingCount(), 0) << "the digest is filed, not sent";

  // The Inbox scan leaves it alone: it stays unread, stamped as it was.
  h.tg.scanUnread();
  ASSERT_EQ(digests().size(), 1u);
  EXPECT_TRUE(digests().front().mail().UnRead());

  // 23 hours after the first digest it is not due, since DigestHours is 24; two hours more makes
  // 25 and it is.
  h.clock.advance(23h);
  hold(kCleo, "minutes");
  h.tg.deliverDigestIfDue();
  EXPECT_EQ(digests().size(), 1u) << "not due yet";

  h.clock.advance(2h);
  h.tg.deliverDigestIfDue();
  ASSERT_EQ(digests().size(), 2u) << "due, and Cleo's mail is new";

  // Due again, but nothing was held since the last digest, so no third one appears.
  h.clock.advance(25h);
  h.tg.deliverDigestIfDue();
  EXPECT_EQ(digests().size(), 2u) << "due, but nothing new";
}

// Only the memory store can fail on demand: the next Item.Move fails, the digest is not filed, and
// the following call files it.
TEST_P(DigestRoundTest, ADigestThatCouldNotBeFiledIsTriedAgain) {
  auto* store = h.memoryStore();
  if (!store) GTEST_SKIP() << "faults are injected in the memory store";
  hold(kBob, "offer");
  store->failNext("Item.Move", platform::Error(platform::errors::kMailStore, "the Inbox is gone"));
  h.tg.deliverDigestIfDue();
  EXPECT_TRUE(digests().empty());
  h.tg.deliverDigestIfDue();
  EXPECT_EQ(digests().size(), 1u) << "Bob's mail still counts as new";
}

// Following the release link for one message releases all of its sender's held mail and approves
// the sender. Cleo's mail stays held, and the command mail itself ends in Deleted Items.
TEST_P(DigestRoundTest, ReleaseLinkApprovesAndReleasesTheSender) {
  auto offer = hold(kBob, "offer");
  auto again = hold(kBob, "again");
  auto minutes = hold(kCleo, "minutes");
  h.tg.deliverDigestIfDue();

  auto command = followLink({DigestAction::kRelease, offer, lastDigestTime()});
  EXPECT_EQ(folderOf(offer), Folder::Inbox);
  EXPECT_EQ(folderOf(again), Folder::Inbox) << "all the sender's held mail comes back";
  EXPECT_EQ(folderOf(minutes), Folder::Quarantined);
  EXPECT_TRUE(h.listed("TAPPROVED", kBob.address));
  EXPECT_EQ(folderOf(command), Folder::DeletedItems);
}

// A tag made with a wrong secret moves nothing. Delete all acts only on what the digest written at
// `written` could have listed, so Dan's mail, held an hour later, stays.
TEST_P(DigestRoundTest, AllLinksActOnWhatTheDigestListedAndNeedTheTag) {
  auto offer = hold(kBob, "offer");
  auto again = hold(kBob, "again");
  auto minutes = hold(kCleo, "minutes");
  h.tg.deliverDigestIfDue();
  const auto written = lastDigestTime();

  followLink({DigestAction::kReleaseAll, {}, written}, "a guess");
  for (const auto& id : {offer, again, minutes}) EXPECT_EQ(folderOf(id), Folder::Quarantined);

  h.clock.advance(1h);
  auto late = hold({"Dan Roe", "dan@late.example"}, "after the digest");
  followLink({DigestAction::kDeleteAll, {}, written});
  for (const auto& id : {offer, again, minutes}) EXPECT_EQ(folderOf(id), Folder::DeletedItems);
  EXPECT_EQ(folderOf(late), Folder::Quarantined) << "the person never saw it in a digest";
}

// Each sender goes on the approved list, and no message box is shown.
TEST_P(DigestRoundTest, ReleaseAllApprovesEachSenderOnce) {
  auto offer = hold(kBob, "offer");
  auto again = hold(kBob, "again");
  auto minutes = hold(kCleo, "minutes");
  h.tg.deliverDigestIfDue();
  followLink({DigestAction::kReleaseAll, {}, lastDigestTime()});
  for (const auto& id : {offer, again, minutes}) EXPECT_EQ(folderOf(id), Folder::Inbox);
  EXPECT_TRUE(h.listed("TAPPROVED", kBob.address));
  EXPECT_TRUE(h.listed("TAPPROVED", kCleo.address));
  EXPECT_TRUE(h.ui.boxes().empty()) << "no box asks anything of a person who is not there";
}

// A tag travels in subjects that others may see: a stranger who sends it
// back, a stale one, or one in mail the trusted server does not vouch for
// as the person's own releases nothing.
TEST_P(DigestRoundTest, OnlyThePersonsOwnFreshCommandsAreTaken) {
  auto offer = hold(kBob, "offer");
  h.tg.deliverDigestIfDue();
  const DigestCommand release{DigestAction::kRelease, offer, lastDigestTime()};
  const std::vector<std::pair<std::string, std::string>> vouched = {
      {"Authentication-Results", "mx.home.example; dmarc=pass header.from=home.example"}};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Party from;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"a stranger with a valid tag", [] {}, kBob, {}},
      {"the person, after the quarantine period",
       [&] { h.clock.advance(24h * (h.tg.prop_QuarantineExpiresInDays + 1)); }, kMe, {}},
      {"the person, unauthenticated, with a trusted server named",
       [&] { h.tg.prop_TrustedAuthServId = "mx.home.example"; }, kMe, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock and the trusted server id are restored after each case, so one case's arrangement
    // does not carry into the next.
    const auto saved = h.clock.now();
    c.arrange();
    followLink(release, kSecret, c.from, c.headers);
    EXPECT_EQ(folderOf(offer), Folder::Quarantined);
    EXPECT_FALSE(h.listed("TAPPROVED", kBob.address));
    h.clock.set(saved);
    h.tg.prop_TrustedAuthServId.clear();
  }
  // With a trusted server named, a DMARC pass from that server for the person's own domain is what
  // lets the release through.
  h.tg.prop_TrustedAuthServId = "mx.home.example";
  followLink(release, kSecret, kMe, vouched);
  EXPECT_EQ(folderOf(offer), Folder::Inbox) << "the trusted server vouches for the person's own mail";
}

// The test names come from nameOf, one per store kind.
INSTANTIATE_TEST_SUITE_P(Stores, DigestRoundTest,
                         ::testing::Values(StoreKind::Memory, StoreKind::Maildir, StoreKind::Imap),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace tollgate::testing
