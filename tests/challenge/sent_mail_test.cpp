// Mail the person sent: learning its recipients from Sent, remembering its
// ids, and the replies to it that pass.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "challenge/learn_sent.h"
#include "challenge/sent_mail.h"
#include "platform/memory/memory_store.h"
#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using namespace std::chrono;
using Headers = std::vector<std::pair<std::string, std::string>>;

const Party kDesk{"Help Desk", "help@desk.example"};
const Party kCleo{"Cleo Park", "cleo@friend.example"};
constexpr const char* kSentId = "<out.1@home.example>";

TestMail sentTo(std::vector<Party> to, Headers headers = {}, std::vector<Party> cc = {}) {
  return {.from = kMe, .to = std::move(to), .cc = std::move(cc), .subject = "question", .body = "Hi.\r\n",
          .headers = std::move(headers)};
}

TestMail replyFrom(const Party& sender, Headers headers) {
  return {.from = sender, .to = {kMe}, .subject = "Re: question", .body = "Answer.\r\n", .headers = std::move(headers)};
}

class SentMailTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  SentMailTest() : h(GetParam()) {}

  std::string screen(const TestMail& mail) {
    auto id = h.put(Folder::Inbox, mail);
    result = h.tg.screenMessage(h.item(Folder::Inbox, id), false);
    return id;
  }
  std::string statusOf(const std::string& id) { return h.saved(id).value_or(SavedItem{}).status.value_or(""); }

  ScreeningHarness h;
  int result = 0;
};

// --- replies to sent mail ---

struct ReplyCase {
  const char* label;
  Party sender;
  Headers headers;
  hours sentAgo;
  std::string banned;  // a TBANNED entry
  bool settingOn;
  const char* want;  // the stamp
  bool approved;
};

const ReplyCase kReplyCases[] = {
    {"a colleague of the recipient answers", {"Agent", "agent@desk.example"}, {{"In-Reply-To", kSentId}}, hours(1), "",
     true, kReplyToSentStamp, true},
    {"the id deep in References", {"Agent", "agent@DESK.example"},
     {{"References", "<start@desk.example> <out.1@home.example>\r\n <later@desk.example>"}}, hours(1), "", true,
     kReplyToSentStamp, true},
    {"another domain", {"Agent", "agent@elsewhere.example"}, {{"In-Reply-To", kSentId}}, hours(1), "", true,
     "challenged", false},
    {"an id never sent", {"Agent", "agent@desk.example"}, {{"References", "<forged@home.example>"}}, hours(1), "", true,
     "challenged", false},
    {"sent 181 days ago", {"Agent", "agent@desk.example"}, {{"In-Reply-To", kSentId}}, hours(24 * 181), "", true,
     "challenged", false},
    {"sent 179 days ago", {"Agent", "agent@desk.example"}, {{"In-Reply-To", kSentId}}, hours(24 * 179), "", true,
     kReplyToSentStamp, true},
    {"the setting off", {"Agent", "agent@desk.example"}, {{"In-Reply-To", kSentId}}, hours(1), "", false, "challenged",
     false},
    {"a banned sender", {"Agent", "agent@desk.example"}, {{"In-Reply-To", kSentId}}, hours(1), "AGENT@DESK.EXAMPLE", true,
     "bnd:=", false},
    {"a banned word", {"Agent", "pills@desk.example"}, {{"In-Reply-To", kSentId}}, hours(1), "#pills", true,
     "bw:address=pills", false},
    {"an autoresponder", {"Agent", "agent@desk.example"}, {{"In-Reply-To", kSentId}, {"Auto-Submitted", "auto-replied"}},
     hours(1), "", true, "held, not challenged: auto-submitted", false},
};

TEST_P(SentMailTest, RepliesToSentMail) {
  for (const auto& c : kReplyCases) {
    SCOPED_TRACE(c.label);
    ScreeningHarness local(GetParam());
    local.tg.prop_PassRepliesToSent = c.settingOn;
    if (!c.banned.empty()) local.listEntry("TBANNED", c.banned);
    local.tg.cacheTables();
    local.tg.sentMail().remember(kSentId, {kDesk.address, kCleo.address}, local.clock.now());
    local.clock.advance(c.sentAgo);
    auto id = local.put(Folder::Inbox, replyFrom(c.sender, c.headers));
    const int got = local.tg.screenMessage(local.item(Folder::Inbox, id), false);
    EXPECT_EQ(local.saved(id).value_or(SavedItem{}).status.value_or(""), c.want);
    EXPECT_EQ(got == kScreenPassed, c.approved);
    EXPECT_EQ(local.listed("TAPPROVED", c.sender.address), c.approved);
  }
}

TEST_P(SentMailTest, MailBeingSentIsRememberedWithAMessageIdOfItsOwn) {
  auto& app = *h.tg.oApp.object;
  auto outgoing = app.CreateItem(platform::olMailItem);
  outgoing->SetTo("help@desk.example");
  outgoing->SetSubject("printer");
  outgoing->SetBody("It jams.\r\n");
  bool cancel = false;
  h.tg.oApp_ItemSend(outgoing, cancel);
  auto id = outgoing->InternetHeader("Message-ID");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->front(), '<');
  auto reply = screen(replyFrom({"Agent", "agent@desk.example"}, {{"In-Reply-To", *id}}));
  EXPECT_EQ(statusOf(reply), kReplyToSentStamp);
}

TEST_P(SentMailTest, RepliesToLearntMailPass) {
  h.tg.cacheTables();
  h.put(Folder::Sent, sentTo({kDesk}, {{"Message-ID", kSentId}}));
  learnSent(h.tg, {});
  EXPECT_EQ(statusOf(screen(replyFrom({"Agent", "agent@desk.example"}, {{"In-Reply-To", kSentId}}))),
            kReplyToSentStamp);
}

INSTANTIATE_TEST_SUITE_P(Stores, SentMailTest, ::testing::Values(StoreKind::Memory, StoreKind::Maildir),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace tollgate::testing
