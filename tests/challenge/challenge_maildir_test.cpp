// A challenge sent end to end: composed by the system over a real Maildir,
// built into a message by the Maildir store and delivered over SMTP to a
// receiver on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "addin/tollgate_main.h"
#include "challenge/bounce_key.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"
#include "platform/maildir/smtp_receiver.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/scripted_ui.h"

namespace tollgate {
namespace {

using namespace platform;
using maildir::testing::SmtpReceiver;

// The fixture creates a temporary Maildir with its cur, new and tmp folders, a scripted UI, a
// clock and a poll loop, and removes the folder in the destructor.
class ChallengeMaildirTest : public ::testing::Test {
 protected:
  ChallengeMaildirTest() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of pattern;
    // on failure the constructor throws and no test runs without a folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-challenge-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    folder = pattern;
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(folder / "Maildir" / sub);
    // Any UI call the test did not script becomes a test failure.
    ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  ~ChallengeMaildirTest() override {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  std::shared_ptr<memory::ScriptedUi> ui = std::make_shared<memory::ScriptedUi>();
  std::shared_ptr<memory::FakeClock> clock = std::make_shared<memory::FakeClock>();
  PollEventLoop loop;
};

TEST_F(ChallengeMaildirTest, TheChallengeReachesTheSenderOverSmtp) {
  SmtpReceiver receiver({});
  std::vector<std::string> logged;
  // The store sends over SMTP to the receiver without TLS; its log lines are kept and the first
  // one is shown if nothing arrives.
  maildir::MaildirStore store(loop, {.root = folder / "Maildir",
                                     .senderAddress = "Ann Lee <ann@example.org>",
                                     .transport = {.kind = store_common::TransportOptions::Kind::Smtp,
                                                   .url = receiver.url(),
                                                   .requireTls = false},
                                     .log = [&](const std::string& line) { logged.push_back(line); }});
  TollgateMain tg(Environment{.ui = ui, .clock = clock});
  // The main object is wired straight to the store's application and folders, with no start-up
  // run.
  tg.oApp.object = store.application();
  tg.Inbox = store.defaultFolder(olFolderInbox);
  tg.Quarantined = tg.Inbox->AddFolder("Quarantined");
  tg.prop_Codeword = "BLUE42";
  tg.prop_QuarantineExpiresInDays = 7;
  tg.prop_TokenSecret = "a secret of this test";
  // The subject template keeps the literal word CODEWORD; the expected lines below show it
  // unchanged in the subject, while the same line in the body gets BLUE42.
  tg.TGS_SL = "Your original email was quarantined, please reply with CODEWORD";
  // The expected body shows #email_subject# becoming "Lunch?" and #tg_days_waiting# becoming 7,
  // from prop_QuarantineExpiresInDays.
  tg.TGS_L = "Your mail \"#email_subject#\" waits #tg_days_waiting# days.#tg_signature#";

  // The held message is written by hand into the Maildir++ folder ".Quarantined"; the ":2,S"
  // suffix marks it as seen.
  std::ofstream(folder / "Maildir" / ".Quarantined" / "cur" / "1700000000.M1P1.test:2,S", std::ios::binary)
      << "From: Bob Smith <bob@example.net>\r\nTo: Ann Lee <ann@example.org>\r\nSubject: Lunch?\r\n"
         "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\nMessage-ID: <lunch-1@example.net>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nAre you free on Friday?\r\n";
  auto held = tg.Quarantined->Items();
  ASSERT_EQ(held->Count(), 1);
  CMailItem message(held->At(1));

  std::string address;
  tg.sendChallenge(message, address);
  // sendChallenge only queues the message; without processing the loop the receiver would get
  // nothing.
  loop.processPending();  // the queued challenge goes to the transport

  EXPECT_EQ(address, "bob@example.net");
  auto received = receiver.received();
  // Exactly one message must arrive, addressed only to the original sender.
  ASSERT_EQ(received.size(), 1u) << (logged.empty() ? "" : logged[0]);
  const auto& mail = received[0];
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"bob@example.net"});
  for (const char* line : {"Subject: Your original email was quarantined, please reply with CODEWORD\r\n",
                           "TG_CHALLENGE: Bob Smith\r\n", "To: bob@example.net\r\n",
                           "Auto-Submitted: auto-replied\r\n", "In-Reply-To: <lunch-1@example.net>\r\n",
                           "References: <lunch-1@example.net>\r\n", "Message-Id: <tg.",
                           "Your mail \"Lunch?\" waits 7 days.\r\n\r\n"
                           "Your original email was quarantined, please reply with BLUE42\r\n"})
    EXPECT_NE(mail.data.find(line), std::string::npos) << "missing " << line << " in\n" << mail.data;
  // Our Message-ID replaced the one the store would make, and holds the key.
  EXPECT_EQ(mail.data.find("Message-Id:"), mail.data.rfind("Message-Id:")) << mail.data;
  // The single Message-Id must carry a key that checks out against the token secret and the
  // sender's address.
  EXPECT_TRUE(carriesBounceKey(mail.data, tg.prop_TokenSecret, "bob@example.net")) << mail.data;

  // The held message, read afresh from the store, carries the challenge marks.
  auto again = asMail(store.defaultFolder(olFolderInbox)->Subfolder("Quarantined")->Items()->At(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->FindUserProperty("TG Action")->Value(), "challenged");
  EXPECT_EQ(again->FindUserProperty("Challenge")->Value(), "BLUE42");
  // A fixed calendar date is expected, so this depends on the fixture clock's starting time and
  // the seven-day setting.
  EXPECT_EQ(again->ExpiryTime(), TimePoint{std::chrono::sys_days{std::chrono::year{2026} / 12 / 19}});
  // A copy of the challenge is kept in Sent Mail.
  EXPECT_EQ(store.defaultFolder(olFolderSentMail)->Items()->Count(), 1);
}

}  // namespace
}  // namespace tollgate
