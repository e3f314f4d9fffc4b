// The IMAP store's Outbox: sending queues, the event loop delivers, failures
// are tried again and given up, and a send cut short is made again.
#include <fstream>

#include "imap_fixture.h"
#include "platform/store_common/outbox_queue.h"
#include "platform/store_common/side_store.h"

namespace tollgate::platform::imap::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OutboxTest : public ImapTest {
 protected:
  // A sendmail stand-in that counts its runs and answers with `exitCode`.
  void useFakeSendmail(int exitCode) {
    auto script = server_.dir() / "sendmail";
    std::ofstream(script) << "#!/bin/sh\necho run >> '" << (server_.dir() / "runs").string()
                          << "'\ncat > /dev/null\n"
                          << (exitCode ? "echo 'relay refused' >&2\nexit " + std::to_string(exitCode) + "\n" : "");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    options_.transport = {.kind = store_common::TransportOptions::Kind::Sendmail, .sendmailPath = script.string()};
  }
  int sendmailRuns() {
    std::ifstream runs(server_.dir() / "runs");
    int count = 0;
    for (std::string line; std::getline(runs, line);) ++count;
    return count;
  }
  void send(const std::string& subject) {
    auto mail = app()->CreateItem(olMailItem);
    mail->SetTo("carol@example.com");
    mail->SetSubject(subject);
    mail->Send();
  }
  // The EntryIDs of the Outbox's messages, oldest first.
  std::vector<std::string> queued() {
    std::vector<std::string> ids;
    for (auto& mail : mailIn(*folder(olFolderOutbox))) ids.push_back(mail->EntryID());
    return ids;
  }
  void deliverNow() { app()->CreateMailUtilities()->DeliverNow(); }
  store_common::DeliveryState stateOf(const std::string& entryId) {
    return store_common::SqliteSideStore(options_.sideStore).delivery(entryId);
  }
  std::string allLogged() {
    std::string text;
    for (auto& line : logged_) text += line + "\n";
    return text;
  }
};

TEST_F(OutboxTest, FailedSendsAreTriedAgainWhenDueAndGivenUpAfterTheLastAttempt) {
  useFakeSendmail(75);
  send("refused");
  // Queued: the handler that sent it never waits for the transport.
  EXPECT_EQ(sendmailRuns(), 0);
  loop_.processPending();
  ASSERT_EQ(sendmailRuns(), 1);
  auto ids = queued();
  ASSERT_EQ(ids.size(), 1u);

  deliverNow();  // not due yet
  EXPECT_EQ(sendmailRuns(), 1);

  store_common::SqliteSideStore side(options_.sideStore);
  auto waited = std::chrono::system_clock::now();
  for (int attempt = 2; attempt <= store_common::kDeliveryAttempts; ++attempt) {
    auto state = side.delivery(ids[0]);
    ASSERT_TRUE(state.nextAttempt.has_value()) << "attempt " << attempt;
    EXPECT_GE(*state.nextAttempt - waited, std::chrono::seconds(59)) << "attempt " << attempt;
    waited = *state.nextAttempt;
    state.nextAttempt = std::chrono::system_clock::now() - std::chrono::seconds(1);  // the wait is over
    side.saveDelivery(ids[0], state);
    deliverNow();
    EXPECT_EQ(sendmailRuns(), attempt);
  }
  auto state = side.delivery(ids[0]);
  EXPECT_TRUE(state.givenUp);
  EXPECT_TRUE(contains(state.lastError, "relay refused")) << state.lastError;
  EXPECT_TRUE(contains(logged_.back(), "given up")) << logged_.back();

  // Given up is final, also for the next run; the message stays to be seen.
  store_.reset();
  loop_.processPending();
  deliverNow();
  EXPECT_EQ(sendmailRuns(), store_common::kDeliveryAttempts);
  EXPECT_EQ(queued(), ids);
  auto givenUp = store().givenUpMail();
  ASSERT_EQ(givenUp.size(), 1u) << "list Outbox and status show it";
  EXPECT_EQ(givenUp[0].entryId, ids[0]);
  EXPECT_EQ(givenUp[0].attempts, store_common::kDeliveryAttempts);
  EXPECT_TRUE(contains(givenUp[0].reason, "relay refused")) << givenUp[0].reason;
}

// A send the end of the last run cut short is made again by the next start
// (it may not have gone out: a lost challenge costs the person the mail it
// asked about); one sent whose move to Sent Items failed is not.
TEST_F(OutboxTest, TheNextRunSendsAgainWhatWasCutShortMidSend) {
  send("cut short");  // no transport: both wait
  send("waiting");
  auto ids = queued();
  ASSERT_EQ(ids.size(), 2u);
  store_common::SqliteSideStore(options_.sideStore).saveDelivery(ids[0], {.attempts = 1, .inFlight = true});

  store_.reset();
  loop_.processPending();
  useFakeSendmail(0);
  logged_.clear();
  store();
  loop_.processPending();  // the new run's first delivery
  deliverNow();
  EXPECT_EQ(sendmailRuns(), 2);
  EXPECT_EQ(subjectsIn(*folder(olFolderSentMail)), (std::vector<std::string>{"cut short", "waiting"}));
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(contains(allLogged(), "is sent again")) << allLogged();
  // Filed in Sent Items: no delivery record is kept under either EntryID.
  EXPECT_EQ(stateOf(ids[0]), store_common::DeliveryState{});
  EXPECT_EQ(stateOf(ids[1]), store_common::DeliveryState{});
}

// A message that ends the process whenever it is sent must not be sent at
// every start for ever.
TEST_F(OutboxTest, MailCutShortAtEveryAttemptIsGivenUp) {
  send("poison");
  auto ids = queued();
  ASSERT_EQ(ids.size(), 1u);
  store_common::SqliteSideStore(options_.sideStore)
      .saveDelivery(ids[0], {.attempts = store_common::kDeliveryAttempts, .inFlight = true});

  store_.reset();
  loop_.processPending();
  useFakeSendmail(0);
  store();
  loop_.processPending();
  deliverNow();
  EXPECT_EQ(sendmailRuns(), 0);
  EXPECT_TRUE(stateOf(ids[0]).givenUp);
  EXPECT_EQ(queued(), ids);
}

TEST_F(OutboxTest, MailSentButNotMovedToSentItemsIsNotSentAgain) {
  useFakeSendmail(0);
  folder(olFolderSentMail);  // the store knows its Sent folder...
  server_.remove("Sent");    // ...which another program deletes
  send("sent once");
  loop_.processPending();
  deliverNow();
  store_.reset();
  loop_.processPending();
  deliverNow();

  EXPECT_EQ(sendmailRuns(), 1);
  auto ids = queued();
  ASSERT_EQ(ids.size(), 1u);
  auto state = stateOf(ids[0]);
  EXPECT_TRUE(state.givenUp);
  EXPECT_TRUE(contains(state.lastError, "could not be moved to Sent Items")) << state.lastError;
}

}  // namespace
}  // namespace tollgate::platform::imap::testing
