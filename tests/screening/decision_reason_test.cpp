// The reason kept beside each stamp: one case per kind of decision, on the
// memory store and on a real Maildir, whose side store must keep it too.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>

#include "message/stamp_words.h"
#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

// Put on the approved list by a case's setup; the stranger is on no list unless a case bans it.
const Party kFriend{"Fay Rowe", "fay@friends.example"};
const Party kStranger{"Bob Stone", "bob@stranger.example"};

// Takes no headers; a case that needs them sets them on the result.
TestMail from(const Party& sender, std::string subject = "hello", std::string body = "Hi Ann.\r\n") {
  return {.from = sender, .to = {kMe}, .subject = std::move(subject), .body = std::move(body)};
}

using Given = std::function<void(ScreeningHarness&)>;

// One kind of decision: the mail, a setup run before the tables are cached, and the expected stamp
// and reason.
struct Case {
  const char* name;
  TestMail mail;
  Given given;
  const char* status;
  const char* reason;  // a regular expression for the whole reason
};

// The origin passed to approveSenderEx chooses the wording of the approved reason: you wrote to
// them, you approved them, or they answered a challenge.
Given approvedBy(ContactLists::Origin origin) {
  return [origin](ScreeningHarness& h) { h.tg.lists().approveSenderEx(kFriend.address, kFriend.name, origin); };
}
// Writes an entry straight into a list table, so the entry carries no approval date and the reason
// falls back to naming the list.
Given listed(const char* table, const char* entry) {
  return [table, entry](ScreeningHarness& h) { h.listEntry(table, entry); };
}
// In learn mode strangers are held without a challenge and stamped none.
Given learnMode = [](ScreeningHarness& h) { h.tg.prop_LearnMode = 1; };
Given nothing = [](ScreeningHarness&) {};

// Reasons are regular expressions, so their dots are escaped, and a held reason allows any send
// time and either of two expiry days. The last case has no sender, and its empty expression
// matches only an empty reason.
const Case kCases[] = {
    {"approved_on_send", from(kFriend), approvedBy(ContactLists::kOnSend), "approved",
     "approved: you wrote to fay@friends\\.example on 2026-12-12"},
    {"approved_by_user", from(kFriend), approvedBy(ContactLists::kByUser), "approved",
     "approved: you approved fay@friends\\.example on 2026-12-12"},
    {"approved_by_reply", from(kFriend), approvedBy(ContactLists::kByReply), "approved",
     "approved: fay@friends\\.example answered a challenge on 2026-12-12"},
    {"approved_before_dates_were_kept", from(kFriend), listed("TAPPROVED", "fay@friends.example"), "approved",
     "approved: fay@friends\\.example is on your approved list"},
    {"approved_domain", from(kFriend), listed("TAPPROVED", "@friends.example"), "approved domain",
     "approved domain friends\\.example"},
    {"banned_sender", from(kStranger), listed("TBANNED", "bob@stranger.example"), "bnd:=",
     "banned sender: bob@stranger\\.example"},
    {"banned_domain", from(kStranger), listed("TBANNED", "@stranger.example"), "bnd:domain=@STRANGER.EXAMPLE",
     "banned domain STRANGER\\.EXAMPLE"},
    {"banned_word_in_body", from(kStranger, "offer", "Cheap pills here.\r\n"), listed("TBANNED", "!pills"),
     "bw:address:name:body=pills", "banned word 'pills' in the body"},
    {"banned_word_in_subject", from(kStranger, "pills for you", "Hello.\r\n"), listed("TBANNED", "!pills"),
     "bw:address:name:body=pills", "banned word 'pills' in the subject"},
    {"banned_word_in_name", from(kStranger), listed("TBANNED", "^stone"), "bw:address:name=stone",
     "banned word 'stone' in the sender name"},
    {"held_and_challenged", from(kStranger), nothing, "challenged",
     "held: stranger; challenge sent \\d\\d:\\d\\d; expires 1[89] Dec"},
    {"held_in_learn_mode", from(kStranger), learnMode, "none",
     "held: stranger; not challenged \\(challenges off\\); expires 1[89] Dec"},
    {"held_autoresponder", [] {
       // Built in a lambda invoked at once, since from() takes no headers.
       auto mail = from(kStranger);
       mail.headers = {{"Auto-Submitted", "auto-replied"}};
       return mail;
     }(),
     nothing, "held, not challenged: auto-submitted",
     "held: stranger; not challenged \\(auto-submitted\\); expires 1[89] Dec"},
    {"no_sender", {.to = {kMe}, .subject = "hello", .body = "Hi.\r\n"}, nothing, "Sender info missing", ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each case is combined with each store kind, so the Maildir side store must keep the reason too.
class DecisionReasonTest : public ::testing::TestWithParam<std::tuple<StoreKind, Case>> {};

TEST_P(DecisionReasonTest, KeepsTheRuleAndWhatMatched) {
  const auto& [kind, c] = GetParam();
  ScreeningHarness h(kind);
  // The setup runs before cacheTables so that list entries are loaded for the screening.
  c.given(h);
  h.tg.cacheTables();
  const auto id = h.put(Folder::Inbox, c.mail);
  h.tg.screenMessage(h.item(Folder::Inbox, id), false);

  const auto saved = h.saved(id);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->status, c.status);
  // A decision without a reason of its own leaves none: readers tell its
  // stamp in words.
  EXPECT_TRUE(std::regex_match(saved->reason.value_or(""), std::regex(c.reason))) << saved->reason.value_or("(none)");
}

INSTANTIATE_TEST_SUITE_P(Cases, DecisionReasonTest,
                         ::testing::Combine(::testing::Values(StoreKind::Memory, StoreKind::Maildir),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           // Names take the form store_case.
                           return std::string(nameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// A codeword reply: the reply says it released, the released mail says why
// it came back.
TEST(DecisionReasonReplyTest, ReleaseNamesTheCodewordReply) {
  // The held mail carries the codeword; a reply whose subject quotes it releases that mail.
  ScreeningHarness h(StoreKind::Maildir);
  const auto held = h.hold(from(kStranger, "my first mail"), kCodeword);
  h.tg.cacheTables();
  const auto reply = h.put(Folder::Inbox, from(kStranger, std::string("Re: ") + kCodeword));
  h.tg.screenMessage(h.item(Folder::Inbox, reply), false);

  // The reply's own reason says it released mail, while the released mail is stamped auto-approved
  // with a reason naming the reply and the approval.
  EXPECT_EQ(h.saved(reply)->reason, "codeword reply from bob@stranger.example: their held mail released");
  EXPECT_EQ(h.saved(held)->status, "auto-approved");
  EXPECT_EQ(h.saved(held)->reason, "released: codeword reply from bob@stranger.example; sender approved");
}

// A later stamp given without a reason must not keep the earlier one: it
// would explain a decision that no longer stands.
TEST(DecisionReasonReplyTest, AStampWithoutReasonEmptiesTheOldOne) {
  ScreeningHarness h(StoreKind::Maildir);
  h.listEntry("TBANNED", "!pills");
  h.tg.cacheTables();
  const auto id = h.put(Folder::Inbox, from(kStranger, "offer", "pills\r\n"));
  auto item = h.item(Folder::Inbox, id);
  // The second setStatus gives no reason, so it empties the first one's. Reading the reason then
  // falls back to words for the new stamp.
  h.tg.setStatus(&item, "approved", true, "approved: you approved bob@stranger.example on 2026-12-01");
  h.tg.setStatus(&item, "u banned", true);

  EXPECT_EQ(h.saved(id)->reason, "");
  EXPECT_EQ(decisionReasonOf(h.item(Folder::Inbox, id).mail()), "banned by you");
}

// Mail stamped before reasons were kept is told from its stamp.
TEST(DecisionReasonWordsTest, OldStampsAreToldInWords) {
  // Stamps with no kept reason map to fixed wording; a stamp that is already words comes back as
  // it is.
  const std::pair<const char*, const char*> cases[] = {
      {"bw:address:name:body=pills", "deleted: banned word pills"},
      {"none", "held, not challenged"},
      {"challenged", "held, challenge sent"},
      {"held, not challenged: list mail", "held, not challenged: list mail"},
  };
  for (const auto& [stamp, words] : cases) EXPECT_EQ(decisionReason(stamp, ""), words) << stamp;
  // A kept reason is returned in place of the stamp's words.
  EXPECT_EQ(decisionReason("none", "held: stranger; not challenged"), "held: stranger; not challenged");
}

}  // namespace
}  // namespace tollgate::testing
