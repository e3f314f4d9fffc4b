// Replies to a challenge as people write them: a stranger's mail is held
// and challenged, the stranger answers the challenge that went out (quoted
// the way mail programs quote), and the answer releases the held mail or,
// without the codeword, brings one hint. One table, run on the memory
// store, a Maildir and an IMAP account.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "challenge/reply_text.h"
#include "platform/text.h"
#include "screening/screening_harness.h"
#include "stats/screening_log.h"

namespace tollgate::testing {
namespace {

// The one sender whose mail is held, challenged and answered in every case.
const Party kStranger{"Bob Stone", "bob@stranger.example"};

TestMail fromStranger(std::string subject, std::string body = "Hi Ann, lunch on Friday?\r\n") {
  return {.from = kStranger, .to = {kMe}, .subject = std::move(subject), .body = std::move(body)};
}

// Places `mail` in the Inbox as it arrives and screens it.
struct Screened {
  std::string id;
  int result = 0;
};
// Stores the mail in the Inbox and screens it with false as the second argument; the tests expect
// -2 when it is held, -1 when a codeword reply releases mail and 1 for an approved sender.
Screened arrive(ScreeningHarness& h, const TestMail& mail) {
  const auto id = h.put(Folder::Inbox, mail);
  return {id, h.tg.screenMessage(h.item(Folder::Inbox, id), false)};
}

// A message we sent, as the stranger's mail program shows it.
struct Sent {
  std::string subject;
  std::string body;
  std::optional<std::string> challengeHeader;
};

// What went out to the stranger (challenges and hints), oldest first.
std::vector<Sent> sentTo(ScreeningHarness& h) {
  // Sent Mail is read before the Outbox, so the list holds Sent Mail items first, then Outbox
  // items.
  std::vector<Sent> sent;
  for (int folder : {platform::olFolderSentMail, platform::olFolderOutbox})
    for (const auto& handle : platform::itemsOf(*h.tg.oNS->GetDefaultFolder(folder)->Items())) {
      auto mail = platform::asMail(handle);
      // Non-mail items are skipped; the TG_CHALLENGE header stays an empty optional when the
      // message has none.
      if (mail) sent.push_back({mail->Subject(), mail->Body(), mail->InternetHeader("TG_CHALLENGE")});
    }
  return sent;
}

// Prefixes every line split at \n and keeps any \r: "a\r\nb" becomes "> a\r\n> b\n"; a trailing
// newline adds no empty quoted line because the loop ends when from reaches the end.
std::string quoted(const std::string& text, const std::string& prefix = "> ") {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    out += prefix + text.substr(from, end - from) + "\n";
    from = end + 1;
  }
  return out;
}

// Escapes <, > and &, turns each \n into "<br>\n" and drops \r, so CRLF text becomes one HTML line
// break per line.
std::string html(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '\n') out += "<br>\n";
    else if (c != '\r') out += c;
  }
  return out;
}

// The attribution line a mail program puts above a quoted message.
const std::string kAttribution = "On Sat, 12 Dec 2026 at 08:00, Ann Lee <ann@home.example> wrote:\r\n";

// Mimics the header block Outlook puts above an unquoted copy, carrying the challenge's own
// subject.
std::string outlookHeader(const Sent& challenge) {
  return "From: Ann Lee <ann@home.example>\r\nSent: Saturday, December 12, 2026 8:00 AM\r\nTo: Bob Stone\r\n"
         "Subject: " + challenge.subject + "\r\n\r\n";
}

// How a reply answers the challenge that went out.
using Answer = std::function<TestMail(const Sent& challenge)>;

// A reply keeps the challenge subject behind "Re: ".
TestMail reply(const Sent& challenge, std::string body) { return fromStranger("Re: " + challenge.subject, body); }

// releases tells whether the answer must free the held mail; pictureMode switches
// prop_SubmitCodewordAsPicture, so the challenge text carries no codeword.
struct ReplyCase {
  const char* name;
  Answer answer;
  bool releases;
  bool pictureMode = false;
};

// Every answer is built from the challenge that was actually sent, so its quotes and subject match
// what went out.
const ReplyCase kReplies[] = {
    {"codeword_in_the_subject",
     [](const Sent& c) {
       // Only the literal word CODEWORD in the subject is replaced, so the codeword appears in the
       // subject and in the quote alone.
       return fromStranger("Re: " + platform::strReplaceAll(c.subject, "CODEWORD", kCodeword),
                           "Done.\r\n\r\n" + kAttribution + quoted(c.body));
     },
     true},
    {"codeword_typed_above_the_quote",
     [](const Sent& c) { return reply(c, std::string(kCodeword) + "\r\n\r\n" + kAttribution + quoted(c.body)); }, true},
    {"lower_case_codeword_in_a_sentence",
     [](const Sent& c) { return reply(c, "Sure, the word is pumpkin. Bob\r\n\r\n" + kAttribution + quoted(c.body)); },
     true},
    {"codeword_typed_below_the_quote",
     [](const Sent& c) { return reply(c, kAttribution + quoted(c.body) + "\r\nPumpkin\r\n"); }, true},
    {"codeword_only_in_the_quote",
     [](const Sent& c) { return reply(c, "Hello, here you are.\r\n\r\n" + kAttribution + quoted(c.body)); }, false},
    {"outlook_quote_below_the_codeword",
     [](const Sent& c) {
       // Outlook's "Original Message" separator, with the challenge copied unquoted below the
       // typed codeword.
       return reply(c, std::string(kCodeword) + "\r\n\r\n-----Original Message-----\r\n" + outlookHeader(c) + c.body);
     },
     true},
    {"outlook_quote_only",
     [](const Sent& c) {
       // The underscore separator with no codeword above it: the codeword sits only in the copied
       // challenge, so nothing is released.
       return reply(c, "Thanks\r\n\r\n________________________________\r\n" + outlookHeader(c) + c.body);
     },
     false},
    {"challenge_copied_unmarked",
     [](const Sent& c) { return reply(c, "Thanks\r\n\r\n" + c.body); }, false},
    {"html_only_codeword_above_the_blockquote",
     [](const Sent& c) {
       // An empty text body, so only the HTML part can carry the codeword.
       auto mail = reply(c, "");
       mail.html = "<html><body><div dir=\"ltr\">PUMPKIN</div><div class=\"gmail_quote\"><div>" + html(kAttribution) +
                   "</div><blockquote style=\"margin:0 0 0 .8ex\">" + html(c.body) + "</blockquote></div></body></html>";
       return mail;
     },
     true},
    {"html_only_codeword_only_in_the_blockquote",
     [](const Sent& c) {
       auto mail = reply(c, "");
       mail.html = "<html><body><p>Thanks!</p><blockquote type=\"cite\">" + html(c.body) + "</blockquote></body></html>";
       return mail;
     },
     false},
    {"picture_challenge_answered_in_the_text",
     [](const Sent& c) { return reply(c, "PUMPKIN\r\n\r\n" + kAttribution + quoted(c.body)); }, true, true},
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class CodewordReplyTest : public ::testing::TestWithParam<std::tuple<StoreKind, ReplyCase>> {};

TEST_P(CodewordReplyTest, ReleasesOnlyWhatTheSenderTyped) {
  const auto& [kind, c] = GetParam();
  ScreeningHarness h(kind);
  h.tg.prop_AutoReply = 1;
  h.tg.prop_SubmitCodewordAsPicture = c.pictureMode;
  // The lists are cached after the properties are set and before the first mail is screened.
  h.tg.cacheTables();
  const auto first = arrive(h, fromStranger("Lunch on Friday?")).id;
  auto challenges = sentTo(h);
  ASSERT_EQ(challenges.size(), 1u);
  const auto challenge = challenges.front();
  // The codeword appears in the challenge text only when it is not sent as a picture.
  EXPECT_EQ(challenge.body.find(kCodeword) != std::string::npos, !c.pictureMode) << challenge.body;

  const auto [answer, result] = arrive(h, c.answer(challenge));
  if (c.releases) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(h.saved(answer)->status, "challenge OK");
    EXPECT_EQ(h.saved(first)->folder, Folder::Inbox) << "the held mail is released";
    EXPECT_EQ(h.saved(first)->status, "auto-approved");
    EXPECT_EQ(sentTo(h).size(), 1u) << "no hint to a sender who answered";
    return;
  }
  // A reply without the codeword is held (-2) together with the first mail.
  EXPECT_EQ(result, -2);
  EXPECT_EQ(h.saved(answer)->folder, Folder::Quarantined) << "the reply waits with the sender's other mail";
  EXPECT_EQ(h.saved(answer)->status, "none") << "a reply is answered by a hint, never a second challenge";
  EXPECT_EQ(h.saved(first)->folder, Folder::Quarantined);
  auto sent = sentTo(h);
  ASSERT_EQ(sent.size(), 2u) << "one hint";
  // The hint is the sent mail whose subject differs from the challenge's; it is expected to read
  // "Re: " plus that subject.
  auto hint = std::find_if(sent.begin(), sent.end(), [&](const Sent& mail) { return mail.subject != challenge.subject; });
  ASSERT_NE(hint, sent.end());
  EXPECT_EQ(hint->subject, "Re: " + challenge.subject) << "a reply to the hint still reads as a reply to the challenge";
  EXPECT_EQ(hint->body.find(kCodeword) != std::string::npos, !c.pictureMode) << hint->body;
  EXPECT_EQ(hint->challengeHeader, kStranger.name) << "the hint carries the challenge header";
}

// Every reply case runs on each of the three stores; the name joins the store name and the case
// name, which is why case names use underscores.
INSTANTIATE_TEST_SUITE_P(Replies, CodewordReplyTest,
                         ::testing::Combine(::testing::Values(StoreKind::Memory, StoreKind::Maildir, StoreKind::Imap),
                                            ::testing::ValuesIn(kReplies)),
                         [](const auto& info) {
                           return std::string(nameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

class RoundTripTest : public ::testing::TestWithParam<StoreKind> {};

// A stranger writes, is challenged, answers with Reply (the codeword typed
// above the quoted challenge, the subject still the challenge's), is
// released, writes again and passes.
TEST_P(RoundTripTest, AStrangerWhoAnswersOnceReachesYou) {
  ScreeningHarness h(GetParam());
  h.tg.prop_AutoReply = 1;
  h.tg.cacheTables();
  const auto first = arrive(h, fromStranger("Lunch on Friday?"));
  ASSERT_EQ(first.result, -2);
  const auto challenge = sentTo(h).at(0);
  EXPECT_NE(challenge.subject.find("CODEWORD"), std::string::npos);

  // Lower-case "pumpkin" typed above the quote releases the first mail and approves the sender.
  EXPECT_EQ(arrive(h, reply(challenge, "pumpkin\r\n\r\n" + kAttribution + quoted(challenge.body))).result, -1);
  EXPECT_EQ(h.saved(first.id)->folder, Folder::Inbox);
  EXPECT_TRUE(h.listed("TAPPROVED", kStranger.address));

  const auto again = arrive(h, fromStranger("Friday it is"));
  // The approved sender's next mail passes with result 1, and no further challenge is sent.
  EXPECT_EQ(again.result, 1);
  EXPECT_EQ(h.saved(again.id)->status, "approved");
  EXPECT_EQ(sentTo(h).size(), 1u);
}

// Released to Prescreened without approval, a sender whose mail is held
// again must be asked again: the interval of the answered challenge is over.
TEST_P(RoundTripTest, AReleaseEndsTheChallengeInterval) {
  ScreeningHarness h(GetParam());
  // With this switched off, a release goes to Prescreened and the sender is not approved.
  h.tg.prop_AutoApprovePrescreened = 0;
  h.tg.cacheTables();
  const auto first = arrive(h, fromStranger("Lunch on Friday?"));
  ASSERT_EQ(first.result, -2);
  // A subject of "Re: PUMPKIN" with no quote already carries the codeword and releases.
  EXPECT_EQ(arrive(h, fromStranger("Re: PUMPKIN")).result, -1);
  EXPECT_EQ(h.saved(first.id)->folder, Folder::Prescreened);

  const auto again = arrive(h, fromStranger("Friday it is"));
  // The sender's next mail is challenged again, which makes the second sent message.
  EXPECT_EQ(again.result, -2);
  EXPECT_EQ(h.saved(again.id)->status, "challenged");
  EXPECT_EQ(sentTo(h).size(), 2u);
}

// One hint per sender and interval: a second reply without the codeword is
// held quietly; after the interval a hint goes again.
TEST_P(RoundTripTest, OneHintPerInterval) {
  ScreeningHarness h(GetParam());
  h.tg.prop_AutoReply = 1;
  h.tg.cacheTables();
  ASSERT_EQ(arrive(h, fromStranger("Hello")).result, -2);
  const auto unanswered = fromStranger("Re: " + sentTo(h).at(0).subject, "What codeword?\r\n");
  // The first of the two replies brings the hint (two sent messages) and the second is held
  // without one, so the count stays at two.
  for (int hint = 1; hint <= 2; ++hint) {
    EXPECT_EQ(arrive(h, unanswered).result, -2);
    EXPECT_EQ(sentTo(h).size(), 2u) << "reply " << hint;
  }
  // After 25 hours the same reply brings a second hint, three sent messages in all.
  h.clock.advance(std::chrono::hours(25));
  EXPECT_EQ(arrive(h, unanswered).result, -2);
  EXPECT_EQ(sentTo(h).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Stores, RoundTripTest,
                         ::testing::Values(StoreKind::Memory, StoreKind::Maildir, StoreKind::Imap),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// Automated mail from a pending sender is never answered, not even by a hint.
TEST(HintTest, NoHintToAnAutoresponder) {
  ScreeningHarness h(StoreKind::Memory);
  h.tg.prop_AutoReply = 1;
  h.tg.cacheTables();
  ASSERT_EQ(arrive(h, fromStranger("Hello")).result, -2);
  auto autoReply = fromStranger("Re: " + sentTo(h).at(0).subject, "I am away.\r\n");
  // The Auto-Submitted header marks the reply as automated; it is held and nothing more is sent.
  autoReply.headers = {{"Auto-Submitted", "auto-replied"}};
  EXPECT_EQ(arrive(h, autoReply).result, -2);
  EXPECT_EQ(sentTo(h).size(), 1u);
}

// The own-text rules on their own, for what the table above cannot show.
TEST(ReplyTextTest, OwnTextRules) {
  // SentTexts holds the codeword and the texts sent to the sender, with #tg_codeword# and
  // #email_subject# left as placeholders.
  SentTexts sent("PUMPKIN");
  sent.add("Hello,\r\n\r\nPlease reply to this message and keep the following codeword in your reply:\r\n\r\n"
           "#tg_codeword#\r\n\r\nAs soon as your reply arrives, your message \"#email_subject#\" is delivered.\r\n"
           "\r\n\r\nYour original email was quarantined, please reply with #tg_codeword#\r\n\r\n");
  struct Case {
    const char* label;
    std::string body;
    bool want;
  } cases[] = {
      {"typed alone", "pumpkin\n", true},
      {"typed alone above an unmarked copy", "PUMPKIN\n\nHello,\n\nPlease reply to this message and keep the "
                                             "following codeword in your reply:\n\nPUMPKIN\n",
       true},
      {"unmarked copy, wrapped as mail programs do",
       "Please reply to this message and keep the following\ncodeword in your reply:\n\nPUMPKIN\n\nAs soon as your "
       "reply arrives,\nyour message \"Lunch\" is delivered.\n",
       false},
      {"the reply line copied", "Your original email was quarantined, please reply with PUMPKIN\n", false},
      {"the reply line wrapped", "Your original email was quarantined, please reply\nwith PUMPKIN\n", false},
      {"a short line above is the sender's", "Hello,\n\nPUMPKIN\n\nBob\n", true},
      {"nested quote", ">> PUMPKIN\n> ok\n", false},
      {"attribution over two lines", "On Sat, 12 Dec 2026 at 08:00, Ann Lee\n<ann@home.example> wrote:\nPUMPKIN\n",
       false},
      {"no codeword", "Thanks\n", false},
  };
  // Copies of sent lines, wrapped or not, and any quoted line do not count; the codeword must
  // stand in text the sender wrote.
  for (const auto& c : cases) EXPECT_EQ(carriesCodeword(c.body, sent), c.want) << c.label;
  // With an empty codeword no body counts as carrying it.
  EXPECT_FALSE(carriesCodeword("PUMPKIN\n", SentTexts(""))) << "an empty codeword is held by no text";
}

}  // namespace
}  // namespace tollgate::testing
