// The screening decision, one table of cases in the order of its tests, run
// on the memory store and again on a real Maildir: both must agree.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using namespace std::chrono;

// The sender of most cases; pending() and the codeword cases look his address up among the held
// senders.
const Party kStranger{"Bob Stone", "bob@stranger.example"};
// Added to TGROUP by the mailing-list cases; as a recipient, it lets mail through as list mail.
const Party kList{"Garden list", "list@lists.example"};
// The From of every bounce() notice; daemon_of_approved_domain_not_passed approves its domain and
// expects no pass.
const Party kDaemon{"Mail Delivery System", "MAILER-DAEMON@mx.example"};

// By default a plain first message from Bob. Its body "Hi Ann." is what the "!hi ann" ban matches
// in banned_word_anywhere.
TestMail fromStranger(std::string subject = "hello", std::string body = "Hi Ann.\r\n") {
  return {.from = kStranger, .to = {kMe}, .subject = std::move(subject), .body = std::move(body)};
}

// Takes the mail by value, so each case changes its own copy and the base message stays as it was.
TestMail with(TestMail mail, const std::function<void(TestMail&)>& change) {
  change(mail);
  return mail;
}

// A notice from the mail daemon. Callers pass the headers that mark it as a bounce, such as the
// empty Return-Path and X-Failed-Recipients.
TestMail bounce(std::vector<std::pair<std::string, std::string>> headers, std::string subject,
                std::string body = "This is the mail system.\r\n") {
  return {.from = kDaemon, .to = {kMe}, .subject = std::move(subject), .body = std::move(body),
          .headers = std::move(headers)};
}

// The null return path "<>" that marks a delivery notice. Every bounce case carries it, except
// postmaster_with_return_path_screened_as_mail.
const std::pair<std::string, std::string> kEmptyReturnPath{"Return-Path", "<>"};
// A bounce junks held mail only when it returns our challenge; this one
// quotes the challenge's header lines.
const std::string kReturnedChallenge = "\r\n--- The message follows.\r\nTG_CHALLENGE: Bob Stone\r\n";

// Settings and list rows a case starts from (before the caches are filled).
using Given = std::function<void(ScreeningHarness&)>;
// Further checks after the decision; `id` is the screened message.
using Then = std::function<void(ScreeningHarness&, const std::string& id)>;

// One screening case. The defaults describe mail left alone: screenMessage returns 0, no status is
// written, the message stays in the Inbox and no challenge is sent.
struct Case {
  const char* name;
  TestMail mail;
  Given given = [](ScreeningHarness&) {};
  // Passed as screenMessage's second argument. In these cases it stops before quarantine but still
  // deletes and releases.
  bool screenOnly = false;
  // The return value in this table: 1 for an approved address or domain, -1 when the message is
  // moved to DeletedItems, and -2 when it is held in Quarantined.
  int result = 0;
  std::optional<std::string> status;
  Folder folder = Folder::Inbox;
  // Compared with outgoingCount after the decision, so it counts challenges this one message
  // caused.
  int challenges = 0;
  Then then = [](ScreeningHarness&, const std::string&) {};
  // Such cases are skipped on every store but the memory store, not only on the Maildir.
  bool memoryOnly = false;  // what a Maildir cannot hold or fail
};

// Adds a TAPPROVED row. An entry starting with "@" approves a whole domain, as approved_domain
// shows with mixed case.
Given approve(std::string email) {
  return [email](ScreeningHarness& h) { h.listEntry("TAPPROVED", email); };
}
// Adds a TBANNED row. As the ban cases show, the first character picks what is matched: "@" the
// domain, "#" the address, "$" the name, "^" address or name, and "!" anywhere including the body.
// A plain address bans that address.
Given ban(std::string email) {
  return [email](ScreeningHarness& h) { h.listEntry("TBANNED", email); };
}
Given settings(std::function<void(TollgateMain&)> change) {
  return [change](ScreeningHarness& h) { change(h.tg); };
}
// Runs the steps in the order listed, so later rows and settings follow earlier ones.
Given all(std::vector<Given> steps) {
  return [steps](ScreeningHarness& h) {
    for (const auto& step : steps) step(h);
  };
}

// Bob's earlier message, held in Quarantined with `challenge`; its EntryID
// is kept for the checks.
std::string heldId;
// Holds Bob's earlier message under the given codeword and stores its EntryID in the file-level
// heldId, which heldEnds reads. Each case calls held at most once, so heldId always names that
// case's message.
Given held(std::string challenge) {
  return [challenge](ScreeningHarness& h) { heldId = h.hold(fromStranger("my first mail"), challenge); };
}
// Checks where Bob's earlier held message ended and its status, independent of the message just
// screened.
Then heldEnds(Folder folder, std::optional<std::string> status) {
  return [folder, status](ScreeningHarness& h, const std::string&) {
    auto saved = h.saved(heldId);
    ASSERT_TRUE(saved.has_value()) << "held message vanished";
    EXPECT_EQ(nameOf(saved->folder), std::string(nameOf(folder))) << "held message";
    EXPECT_EQ(saved->status, status) << "held message";
  };
}
// Checks whether Bob's address is still among the held senders after the decision.
Then pending(bool want) {
  return [want](ScreeningHarness& h, const std::string&) {
    EXPECT_EQ(h.tg.lists().heldSenders()->Exists(kStranger.address), want) << "pendingChallenges";
  };
}
// Runs a and then b; nesting it combines more than two checks, as in codeword_reply_releases.
Then both(Then a, Then b) {
  return [a, b](ScreeningHarness& h, const std::string& id) {
    a(h, id);
    b(h, id);
  };
}

// Grouped in the order the decision runs its tests. Each case runs on the memory store, a Maildir
// and IMAP.
const Case kCases[] = {
    // Nothing is screened.
    {.name = "screening_off", .mail = fromStranger(), .given = settings([](auto& tg) { tg.prop_TollgateOn = 0; })},
    {.name = "report_item_untouched",
     .mail = with(bounce({kEmptyReturnPath}, "Undeliverable: hello"), [](auto& m) { m.kind = TestMail::Kind::Report; })},
    {.name = "meeting_request_untouched", .mail = with(fromStranger(), [](auto& m) { m.kind = TestMail::Kind::Meeting; })},
    {.name = "sender_missing",
     .mail = with(fromStranger(), [](auto& m) { m.from.reset(); }),
     .result = -1, .status = "Sender info missing", .folder = Folder::DeletedItems},
    {.name = "exchange_sender_not_smtp",
     .mail = with(fromStranger(), [](auto& m) { m.senderType = "EX"; }),
     .status = "not SMTP", .memoryOnly = true},

    // Approved senders pass before every deletion test.
    {.name = "approved_address", .mail = fromStranger(), .given = approve(kStranger.address), .result = 1,
     .status = "approved"},
    {.name = "approved_before_every_deletion",
     .mail = {.from = Party{"", "a.very.long.address.of.many.letters@stranger.example"},
              .subject = "FREE money", .body = "viagra\r\n"},
     .given = all({approve("a.very.long.address.of.many.letters@stranger.example"), ban("!free"),
                   ban("@stranger.example")}),
     .result = 1, .status = "approved"},
    {.name = "approved_domain", .mail = fromStranger(), .given = approve("@STRANGER.example"), .result = 1,
     .status = "approved domain"},
    {.name = "daemon_of_approved_domain_not_passed",
     .mail = bounce({kEmptyReturnPath, {"X-Failed-Recipients", "nobody@else.example"}}, "Undeliverable: hello"),
     .given = approve("@mx.example"), .status = "Failed - not quarantined"},

    // Mailing lists pass after approvals, before bounces and bans.
    {.name = "mailing_list_among_recipients",
     .mail = with(fromStranger(), [](auto& m) { m.to = {kMe, kList}; }),
     .given = all({[](auto& h) { h.listEntry("TGROUP", kList.address); }, ban(kStranger.address)}),
     .status = "approved mailing list"},
    {.name = "mailing_list_sole_recipient",
     .mail = with(fromStranger(), [](auto& m) { m.to = {kList}; }),
     .given = [](auto& h) { h.listEntry("TGROUP", kList.address); }, .status = "approved mailing list"},
    {.name = "mailing_list_before_bounce",
     .mail = with(bounce({kEmptyReturnPath}, "Undeliverable: x"), [](auto& m) { m.to = {kList}; }),
     .given = [](auto& h) { h.listEntry("TGROUP", kList.address); }, .status = "approved mailing list"},
    {.name = "mailing_list_needs_a_to_line",
     .mail = with(fromStranger(), [](auto& m) { m.to = {}; m.cc = {kList}; }),
     .given = all({[](auto& h) { h.listEntry("TGROUP", kList.address); },
                   settings([](auto& tg) { tg.prop_DeleteIfToOrFromEmpty = 0; })}),
     .result = -2, .status = "challenged", .folder = Folder::Quarantined, .challenges = 1},

    // Malformed messages.
    {.name = "address_of_three_passes",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{"X", "x@y"}; }),
     .given = settings([](auto& tg) { tg.prop_LearnMode = 1; }),
     .result = -2, .status = "none", .folder = Folder::Quarantined},
    {.name = "address_of_two_bad_return_address",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{"X", "x@"}; }),
     .result = -1, .status = "bad return address", .folder = Folder::DeletedItems, .memoryOnly = true},
    {.name = "address_at_limit_passes",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{"Long", std::string(28, 'a') + "@example.org"}; }),
     .result = -2, .status = "challenged", .folder = Folder::Quarantined, .challenges = 1},
    {.name = "address_over_limit_too_long",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{"Long", std::string(29, 'a') + "@example.org"}; }),
     .result = -1, .status = "address too long", .folder = Folder::DeletedItems},
    {.name = "long_address_without_limit_passes",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{"Long", std::string(29, 'a') + "@example.org"}; }),
     .given = settings([](auto& tg) { tg.prop_delLonger = 0; tg.prop_LearnMode = 1; }),
     .result = -2, .status = "none", .folder = Folder::Quarantined},
    {.name = "to_blank",
     .mail = with(fromStranger(), [](auto& m) { m.to = {}; }),
     .result = -1, .status = "to/from blank", .folder = Folder::DeletedItems},
    {.name = "to_equals_from",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{kMe.name, "impostor@stranger.example"}; }),
     .result = -1, .status = "to/from equal", .folder = Folder::DeletedItems},
    {.name = "to_equals_from_setting_off",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{kMe.name, "impostor@stranger.example"}; }),
     .given = settings([](auto& tg) { tg.prop_DeleteIfToAndFromEqual = 0; tg.prop_LearnMode = 1; }),
     .result = -2, .status = "none", .folder = Folder::Quarantined},

    // Bans, with the status text of each code.
    {.name = "banned_address", .mail = fromStranger(), .given = ban("BOB@stranger.example"), .result = -1,
     .status = "bnd:=", .folder = Folder::DeletedItems},
    {.name = "banned_domain", .mail = fromStranger(), .given = ban("@stranger.example"), .result = -1,
     .status = "bnd:domain=@STRANGER.EXAMPLE", .folder = Folder::DeletedItems},
    {.name = "banned_word_in_address", .mail = fromStranger(), .given = ban("#Stranger"), .result = -1,
     .status = "bw:address=Stranger", .folder = Folder::DeletedItems},
    {.name = "banned_word_in_name", .mail = fromStranger(), .given = ban("$stone"), .result = -1,
     .status = "bw:name=stone", .folder = Folder::DeletedItems},
    {.name = "banned_word_in_address_or_name", .mail = fromStranger(), .given = ban("^bob s"), .result = -1,
     .status = "bw:address:name=bob s", .folder = Folder::DeletedItems},
    {.name = "banned_word_anywhere", .mail = fromStranger(), .given = ban("!hi ann"), .result = -1,
     .status = "bw:address:name:body=hi ann", .folder = Folder::DeletedItems},
    {.name = "bans_before_codeword",
     .mail = fromStranger("RE: PUMPKIN"), .given = all({held(kCodeword), ban(kStranger.address)}),
     .result = -1, .status = "bnd:=", .folder = Folder::DeletedItems,
     .then = both(heldEnds(Folder::Quarantined, std::nullopt), pending(true))},

    // Codeword replies.
    {.name = "codeword_reply_releases",
     .mail = fromStranger("Re: Your original email was quarantined, please reply with PUMPKIN  "),
     .given = held(kCodeword), .result = -1, .status = "challenge OK", .folder = Folder::DeletedItems,
     .then = both(both(heldEnds(Folder::Inbox, "auto-approved"), pending(false)),
                  [](auto& h, auto&) { EXPECT_TRUE(h.listed("TAPPROVED", kStranger.address)); })},
    {.name = "codeword_reply_to_prescreened",
     .mail = fromStranger("pumpkin"),
     .given = all({held(kCodeword), settings([](auto& tg) { tg.prop_AutoApprovePrescreened = 0; })}),
     .result = -1, .status = "challenge OK", .folder = Folder::DeletedItems,
     .then = both(heldEnds(Folder::Prescreened, "approved"),
                  [](auto& h, auto&) { EXPECT_FALSE(h.listed("TAPPROVED", kStranger.address)); })},
    {.name = "stale_codeword_fails",
     .mail = fromStranger("PUMPKIN"), .given = held("TURNIP"), .result = -1, .status = "challenge fail",
     .folder = Folder::DeletedItems, .then = heldEnds(Folder::DeletedItems, "junk")},
    {.name = "codeword_from_sender_not_pending",
     .mail = fromStranger("PUMPKIN"), .result = -2, .status = "challenged", .folder = Folder::Quarantined,
     .challenges = 1},
    {.name = "empty_codeword_every_subject_is_a_reply",
     .mail = fromStranger("anything at all"),
     .given = all({held(""), settings([](auto& tg) { tg.prop_Codeword = ""; })}),
     .result = -1, .status = "challenge OK", .folder = Folder::DeletedItems,
     .then = heldEnds(Folder::Inbox, "auto-approved")},
    // A reply keeps the challenge's subject, CODEWORD and all: the codeword
    // typed into it still counts.
    {.name = "codeword_counts_in_a_subject_that_names_CODEWORD",
     .mail = fromStranger("Re: please reply with CODEWORD PUMPKIN"),
     .given = all({held(kCodeword), settings([](auto& tg) { tg.prop_AutoReply = 1; })}),
     .result = -1, .status = "challenge OK", .folder = Folder::DeletedItems,
     .then = heldEnds(Folder::Inbox, "auto-approved")},
    {.name = "codeword_in_the_body_from_sender_not_pending",
     .mail = fromStranger("Re: please reply with CODEWORD", "PUMPKIN\r\n"), .result = -2, .status = "challenged",
     .folder = Folder::Quarantined, .challenges = 1},

    // Quarantine in its three modes.
    {.name = "automatic_challenge",
     .mail = fromStranger(), .result = -2, .status = "challenged", .folder = Folder::Quarantined, .challenges = 1,
     .then = both(pending(true),
                  [](auto& h, const std::string& id) {
                    // After an automatic challenge the held message is marked read, keeps the
                    // codeword and gets its expiry.
                    auto saved = h.saved(id);
                    EXPECT_FALSE(saved->unread);
                    EXPECT_EQ(saved->challenge, kCodeword);
                    // The expiry is compared to an exact day, which works because the harness
                    // clock is fixed.
                    EXPECT_EQ(saved->expiry, sys_days{2026y / 12 / 19});
                  })},
    {.name = "challenge_goes_to_the_address_as_written",
     .mail = with(fromStranger(), [](auto& m) { m.from = Party{"Bob Stone", "Bob.Stone@Stranger.Example"}; }),
     .result = -2, .status = "challenged", .folder = Folder::Quarantined, .challenges = 1,
     .then = [](auto& h, const std::string&) {
       // The challenge goes out to the address exactly as written, while the held-senders list
       // finds the sender under the lower-case address.
       EXPECT_EQ(h.outgoingTo(), std::vector<std::string>{"Bob.Stone@Stranger.Example"});
       EXPECT_TRUE(h.tg.lists().heldSenders()->Exists("bob.stone@stranger.example"));
     }},
    {.name = "learn_mode",
     .mail = fromStranger(), .given = settings([](auto& tg) { tg.prop_LearnMode = 1; }), .result = -2,
     .status = "none", .folder = Folder::Quarantined,
     .then = both(pending(true),
                  [](auto& h, const std::string& id) {
                    // Learn mode sends nothing and leaves the held message unread, but the
                    // codeword is still stored for a later release.
                    EXPECT_TRUE(h.saved(id)->unread);
                    EXPECT_EQ(h.saved(id)->challenge, kCodeword);
                  })},
    {.name = "manual_mode",
     .mail = fromStranger(), .given = settings([](auto& tg) { tg.prop_AutoChallenge = 0; }), .result = -2,
     .status = "none", .folder = Folder::Quarantined,
     .then = [](auto& h, const std::string& id) { EXPECT_TRUE(h.saved(id)->unread); }},

    // Screen-only: no "arrived", no quarantine, but deletions and replies.
    {.name = "screen_only_stops_before_quarantine", .mail = fromStranger(), .screenOnly = true, .then = pending(false)},
    {.name = "screen_only_deletes", .mail = fromStranger(), .given = ban(kStranger.address), .screenOnly = true,
     .result = -1, .status = "bnd:=", .folder = Folder::DeletedItems},
    {.name = "screen_only_releases", .mail = fromStranger("PUMPKIN"), .given = held(kCodeword), .screenOnly = true,
     .result = -1, .status = "challenge OK", .folder = Folder::DeletedItems,
     .then = heldEnds(Folder::Inbox, "auto-approved")},

    // Delivery-failure notices.
    {.name = "bounce_header_junks_held_mail",
     .mail = bounce({kEmptyReturnPath, {"X-Failed-Recipients", kStranger.address}}, "Undelivered Mail",
                    "This is the mail system.\r\n" + kReturnedChallenge),
     .given = held(kCodeword), .status = "Return path missing", .folder = Folder::DeletedItems,
     .then = both(heldEnds(Folder::DeletedItems, "junk"), pending(false))},
    {.name = "bounce_body_junks_held_mail",
     .mail = bounce({kEmptyReturnPath}, "Undelivered Mail",
                    "This is the mail system.\r\n\r\n<bob@stranger.example>: host said no\r\n" +
                        kReturnedChallenge),
     .given = held(kCodeword), .status = "Return path missing", .folder = Folder::DeletedItems,
     .then = both(heldEnds(Folder::DeletedItems, "junk"), pending(false))},
    {.name = "bounce_of_mail_held_under_empty_codeword",
     .mail = bounce({kEmptyReturnPath, {"X-Failed-Recipients", kStranger.address}}, "Undelivered Mail",
                    "This is the mail system.\r\n" + kReturnedChallenge),
     .given = all({held(""), settings([](auto& tg) { tg.prop_AutoApprovePrescreened = 0; tg.prop_LearnMode = 1; })}),
     .result = -2, .status = "none", .folder = Folder::Quarantined,
     .then = heldEnds(Folder::Prescreened, "approved")},
    {.name = "bounce_never_challenged_kept",
     .mail = bounce({kEmptyReturnPath, {"X-Failed-Recipients", "nobody@else.example"}}, "undeliverable: hello"),
     .status = "Failed - not quarantined"},
    {.name = "bounce_never_challenged_deleted",
     .mail = bounce({kEmptyReturnPath, {"X-Failed-Recipients", "nobody@else.example"}}, "Returned mail"),
     .status = "Failed - not quarantined", .folder = Folder::DeletedItems},
    {.name = "postmaster_with_return_path_screened_as_mail",
     .mail = with(bounce({{"Return-Path", "<bounces@mx.example>"}}, "Undeliverable: hello"),
                  [](auto& m) { m.from = Party{"Postmaster", "postmaster@mx.example"}; }),
     .given = settings([](auto& tg) { tg.prop_LearnMode = 1; }),
     .result = -2, .status = "none", .folder = Folder::Quarantined},
    {.name = "bounce_without_address_screened_as_mail",
     .mail = bounce({kEmptyReturnPath}, "Undeliverable: hello", "Your mail could not be delivered.\r\n"),
     .given = settings([](auto& tg) { tg.prop_LearnMode = 1; }),
     .result = -2, .status = "none", .folder = Folder::Quarantined},
};

// Prints only the case name, which keeps gtest's parameter output readable despite the
// std::function members.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScreenMessageTest : public ::testing::TestWithParam<std::tuple<StoreKind, Case>> {};

TEST_P(ScreenMessageTest, Decides) {
  const auto& [kind, c] = GetParam();
  // memoryOnly cases are skipped for the Maildir and IMAP stores alike.
  if (c.memoryOnly && kind != StoreKind::Memory) GTEST_SKIP() << "a Maildir cannot hold this message";
  ScreeningHarness h(kind);
  // Settings and list rows come first, so they are in place when cacheTables loads the tables.
  c.given(h);
  h.tg.cacheTables();
  // Each case screens one fresh message in the Inbox of its own harness.
  const auto id = h.put(Folder::Inbox, c.mail);

  // The item is fetched again by EntryID, so screenMessage sees the message as the store holds it.
  EXPECT_EQ(h.tg.screenMessage(h.item(Folder::Inbox, id), c.screenOnly), c.result);
  auto saved = h.saved(id);
  ASSERT_TRUE(saved.has_value()) << "the message vanished";
  EXPECT_EQ(nameOf(saved->folder), std::string(nameOf(c.folder)));
  // A nullopt expected status asserts that no status was written at all.
  EXPECT_EQ(saved->status, c.status);
  EXPECT_EQ(h.outgoingCount(), c.challenges);
  // Runs last, after the common checks, so a case's own checks see the final state.
  c.then(h, id);
}

// The same table on three stores; a case that passes on one store and fails on another shows a
// difference between the stores.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenMessageTest,
                         ::testing::Combine(::testing::Values(StoreKind::Memory, StoreKind::Maildir,
                                                              StoreKind::Imap),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           // Test names are the store's name, an underscore and the case name.
                           return std::string(nameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// A failing platform call skips its step; the decision goes on.
TEST(ScreenMessageFailureTest, FailedMoveStillHoldsTheSenderAsPending) {
  ScreeningHarness h(StoreKind::Memory);
  const auto id = h.put(Folder::Inbox, fromStranger());
  // Only the move fails. The decision still returns -2, stamps "challenged" and records the
  // sender, while the message stays in the Inbox.
  h.memoryStore()->failNext("Item.Move", platform::Error(-1, "disk full"));

  EXPECT_EQ(h.tg.screenMessage(h.item(Folder::Inbox, id), false), -2);
  EXPECT_EQ(h.saved(id)->folder, Folder::Inbox);
  EXPECT_EQ(h.saved(id)->status, "challenged");
  EXPECT_TRUE(h.tg.lists().heldSenders()->Exists(kStranger.address));
}

TEST(ScreenMessageFailureTest, UnreadableSenderAddressIsABadReturnAddress) {
  ScreeningHarness h(StoreKind::Memory);
  const auto id = h.put(Folder::Inbox, fromStranger());
  // An address that cannot be read counts as a bad return address: the decision returns -1 and
  // stamps that status.
  h.memoryStore()->failNext("MailItem.SenderEmailAddress", platform::Error(-1, "property missing"));

  EXPECT_EQ(h.tg.screenMessage(h.item(Folder::Inbox, id), false), -1);
  EXPECT_EQ(h.saved(id)->status, "bad return address");
}

}  // namespace
}  // namespace tollgate::testing
