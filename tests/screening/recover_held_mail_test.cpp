// recoverHeldMail: each state a crash can leave in Quarantined, taken to the
// end its steps were heading for, on both mail stores.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using namespace std::chrono;

// The sender of every leftover here. The queue test passes his address in capitals, so it differs
// only in case from the address stored on the message.
const Party kTom{"Tom Reed", "tom@sender.example"};
const TestMail kMail{.from = kTom, .to = {kMe}, .subject = "Quote", .body = "Hi.\r\n"};

// A message left in Quarantined: the marks it carries.
struct Leftover {
  // When set, the status is written through setStatus before recovery runs; nullopt leaves the
  // message with no status stamp at all.
  std::optional<std::string> status;
  // Stored as the message's "Challenge" user property, the codeword a release reply must carry.
  std::optional<std::string> challenge;
  bool unread = true;
  bool expiry = true;  // the quarantine's expiry (7 days) is set
  // Written as extra user properties, such as the approve command's mark in
  // released_by_the_approve_command_goes_to_the_inbox.
  std::vector<std::pair<std::string, std::string>> more;  // further user properties
};

// The state recovery must reach: the folder the message ends in, its status (nullopt for none) and
// its read flag, plus how many challenges recovery itself sends.
struct Case {
  const char* name;
  Leftover left;
  Folder folder;
  std::optional<std::string> status;
  bool unread;
  int challenges = 0;
  bool held = true;  // when left in Quarantined: as held mail, with its codeword and expiry
  // Runs before the message is placed, so settings such as AutoChallenge are already in force when
  // recovery reads them.
  std::function<void(ScreeningHarness&)> given = [](ScreeningHarness&) {};
};

// Each case runs once on the memory store and once on a Maildir. Only
// moved_before_the_challenge_is_challenged expects recovery to send a challenge.
const Case kCases[] = {
    {.name = "held_mail_stays",
     .left = {.status = "challenged", .challenge = kCodeword, .unread = false},
     .folder = Folder::Quarantined, .status = "challenged", .unread = false},
    {.name = "moved_before_the_challenge_is_challenged",
     .left = {.status = "arrived", .challenge = kCodeword},
     .folder = Folder::Quarantined, .status = "challenged", .unread = false, .challenges = 1},
    {.name = "moved_in_learn_mode_is_held_unchallenged",
     .left = {.status = "arrived", .challenge = kCodeword},
     .folder = Folder::Quarantined, .status = "none", .unread = true,
     .given = [](ScreeningHarness& h) { h.tg.prop_AutoChallenge = 0; }},
    {.name = "read_means_the_challenge_was_queued",
     .left = {.status = "arrived", .challenge = kCodeword, .unread = false},
     .folder = Folder::Quarantined, .status = "challenged", .unread = false},
    {.name = "released_with_approval_goes_to_the_inbox",
     .left = {.status = "auto-approved", .unread = false, .expiry = false},
     .folder = Folder::Inbox, .status = "auto-approved", .unread = true},
    {.name = "released_without_approval_goes_to_prescreened",
     .left = {.status = "approved", .unread = false, .expiry = false},
     .folder = Folder::Prescreened, .status = "approved", .unread = true},
    {.name = "rescreened_and_approved_goes_to_the_inbox_as_it_was",
     .left = {.status = "approved", .challenge = kCodeword, .unread = false},
     .folder = Folder::Inbox, .status = "approved", .unread = false},
    {.name = "released_by_the_approve_command_goes_to_the_inbox",
     .left = {.status = "challenged", .challenge = kCodeword, .unread = false, .more = {{kStatusUserApproved, "approved"}}},
     .folder = Folder::Inbox, .status = "challenged", .unread = true},
    {.name = "junked_is_deleted",
     .left = {.status = "junk", .challenge = "OLDWORD"},
     .folder = Folder::DeletedItems, .status = "junk", .unread = true},
    {.name = "codeword_without_a_stamp_of_read_mail_held_again",
     .left = {.challenge = kCodeword, .unread = false, .expiry = false},
     .folder = Folder::Quarantined, .status = "challenged", .unread = false},
    {.name = "codeword_without_a_stamp_of_unread_mail_held_again",
     .left = {.challenge = "OLDWORD", .expiry = false},
     .folder = Folder::Quarantined, .status = "none", .unread = true},
    // Mail the person put there by hand carries none of our marks: no
    // expiry, no stamp, no challenge that was never sent.
    {.name = "unmarked_read_mail_is_left_as_it_is",
     .left = {.unread = false, .expiry = false},
     .folder = Folder::Quarantined, .status = std::nullopt, .unread = false, .held = false},
    {.name = "unmarked_unread_mail_is_left_as_it_is",
     .left = {.expiry = false},
     .folder = Folder::Quarantined, .status = std::nullopt, .unread = true, .held = false},
    {.name = "codeword_lost_expiry_kept",
     .left = {.status = "challenged", .unread = false},
     .folder = Folder::Quarantined, .status = "challenged", .unread = false},
    {.name = "released_marks_without_a_codeword_held_again",
     .left = {.status = "none", .expiry = false},
     .folder = Folder::Quarantined, .status = "none", .unread = true},
};

// gtest prints a failing parameter with this. The name alone is printed, since the std::function
// member has no printable form.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecoverHeldMailTest : public ::testing::TestWithParam<std::tuple<StoreKind, Case>> {};

TEST_P(RecoverHeldMailTest, FinishesWhatTheLastRunLeft) {
  const auto& [kind, c] = GetParam();
  ScreeningHarness h(kind);
  c.given(h);
  const auto id = h.put(Folder::Quarantined, kMail);
  {
    // The block limits this item handle's scope. The checks below read the message back through
    // h.saved instead of through this handle.
    auto held = h.item(Folder::Quarantined, id);
    if (c.left.status) h.tg.setStatus(&held, *c.left.status, false);
    if (c.left.challenge) held.addUserProperty("Challenge")->SetValue(*c.left.challenge);
    for (const auto& [name, value] : c.left.more) held.addUserProperty(name)->SetValue(value);
    // A 7-day expiry on the harness clock, as held mail carries.
    if (c.left.expiry) held.setExpiryTime(h.clock.now() + days(7));
    held.setUnRead(c.left.unread);
    held.save();
  }

  // Recovery runs over Quarantined with nothing else pending, as at a start-up.
  h.tg.recoverHeldMail();

  auto saved = h.saved(id);
  ASSERT_TRUE(saved.has_value()) << "the message vanished";
  // Folders are compared by name, so a failure prints readable folder names rather than enum
  // values.
  EXPECT_EQ(nameOf(saved->folder), std::string(nameOf(c.folder)));
  EXPECT_EQ(saved->status, c.status);
  EXPECT_EQ(saved->unread, c.unread);
  // Counts only what recovery queued, since the leftover was built without sending anything.
  EXPECT_EQ(h.outgoingCount(), c.challenges);
  // Held mail must keep its codeword and an expiry; mail left in Quarantined that is not held must
  // carry neither.
  if (c.folder == Folder::Quarantined && c.held) {
    // Held mail can be released and expires.
    EXPECT_TRUE(saved->challenge.has_value());
    ASSERT_TRUE(saved->expiry.has_value());
    // The bound of 8 days accepts the 7-day expiry written above or a fresh one set by recovery,
    // and rejects any expiry pushed further out.
    EXPECT_LE(*saved->expiry, h.clock.now() + days(8));
  } else if (c.folder == Folder::Quarantined) {
    EXPECT_EQ(saved->challenge, std::nullopt);
    EXPECT_EQ(saved->expiry, std::nullopt);
  }
}

// Combine pairs every case with both stores, giving each case name once per store.
INSTANTIATE_TEST_SUITE_P(Cases, RecoverHeldMailTest,
                         ::testing::Combine(::testing::Values(StoreKind::Memory, StoreKind::Maildir),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           // Test names are the store's name, an underscore and the case name.
                           return std::string(nameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// A crash after the challenge was queued and before the held message was
// stamped: the start-up stamps it and sends no second challenge.
TEST(RecoverHeldMailQueueTest, ChallengeWaitingInTheOutboxIsNotSentAgain) {
  // A Maildir store, where the queued challenge stays counted by outgoingCount.
  ScreeningHarness h(StoreKind::Maildir);
  const auto id = h.put(Folder::Quarantined, kMail);
  auto held = h.item(Folder::Quarantined, id);
  h.tg.setStatus(&held, "arrived", false);
  held.addUserProperty("Challenge")->SetValue(kCodeword);
  held.save();
  std::string address = "TOM@SENDER.EXAMPLE";
  // The crash state: the challenge is queued, but the message still reads unread and "arrived", as
  // if it was never stamped "challenged".
  h.tg.sendChallenge(held, address);
  held.setUnRead(true);
  h.tg.setStatus(&held, "arrived", true);
  // One challenge is waiting before recovery; the same count afterwards shows recovery sent none.
  ASSERT_EQ(h.outgoingCount(), 1);

  h.tg.recoverHeldMail();

  EXPECT_EQ(h.saved(id)->status, "challenged");
  EXPECT_EQ(h.outgoingCount(), 1);
}

}  // namespace
}  // namespace tollgate::testing
