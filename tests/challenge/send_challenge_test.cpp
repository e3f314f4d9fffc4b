/*
 * These tests check sendChallenge, which answers a quarantined message with a challenge built from
 * templates: TGS_SL for the subject line, TGS_L for a text-mode body and TGS_H for picture mode.
 * The fixture fixes the codeword, the expiry days and the templates, and quarantined() files Bob's
 * message to Ann. The challenge goes to the given address, or to the sender's stored address when
 * none is given; the held message is then marked read, given an expiry and stamped with its action
 * and codeword. The last test shows that a failed send is logged and stamped differently.
 */
#include <gtest/gtest.h>

#include "platform/log.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "message/address_utils.h"
#include "support/memory_fixture.h"

namespace tollgate {
namespace {

using namespace std::chrono;
using platform::memory::MessageData;

// Ann is the To recipient whose address fills #email_recipient#.
const platform::Recipient kAnn{"Ann Lee", {"SMTP", "ann@home.example", "Ann Lee"}, platform::olTo};

// In the body's reply block the literal CODEWORD becomes the codeword in text mode and "[Codeword
// in attached file]" in picture mode; the challenge subject itself is sent unchanged.
inline constexpr const char* kDefaultSubject = "Your original email was quarantined, please reply with CODEWORD";

class SendChallengeTest : public MemoryFixture {
 protected:
  SendChallengeTest() {
    tg.prop_Codeword = "BLUE42";
    tg.prop_QuarantineExpiresInDays = 7;
    tg.TGS_SL = kDefaultSubject;
    // #tg_signature# expands to a blank line, the subject line with the codeword filled in, and
    // another blank line.
    tg.TGS_L = "Your mail \"#email_subject#\" to #email_recipient# waits #tg_days_waiting# days.#tg_signature#Code: #tg_codeword#";
    tg.TGS_H = "Your mail \"#email_subject#\" waits.#tg_signature#Code: #tg_codeword#";
  }

  CMailItem quarantined(std::string subject = "Hello") {
    return CMailItem(store.addMessage(*tg.Quarantined, {.subject = std::move(subject),
                                                        .sender = platform::AddressEntry{"SMTP", "Bob@Example.org", "Bob Smith"},
                                                        .to = "Ann Lee",
                                                        .recipients = {kAnn}}));
  }

  const MessageData& challengeSent() {
    EXPECT_EQ(store.sentMail().size(), 1u);
    return store.sentMail().at(0);
  }
};

TEST_F(SendChallengeTest, TextMode) {
  // The subject's own #tg_codeword# is replaced too, because placeholders are replaced after the
  // subject has been inserted, giving "Hello BLUE42".
  auto item = quarantined("Hello #tg_codeword#");  // filled in too: placeholders go over filled text
  std::string address;
  // With an empty address, the sender's address is written back exactly as stored, in mixed case.
  tg.sendChallenge(item, address);

  EXPECT_EQ(address, "Bob@Example.org");  // as stored on the message
  const auto& sent = challengeSent();
  EXPECT_EQ(sent.to, "Bob@Example.org");
  EXPECT_EQ(sent.subject, kDefaultSubject);
  EXPECT_EQ(sent.body,
            "Your mail \"Hello BLUE42\" to ann@home.example waits 7 days."
            "\r\n\r\nYour original email was quarantined, please reply with BLUE42\r\n\r\n"
            "Code: BLUE42");
  // The TG_CHALLENGE header carries the sender's display name.
  EXPECT_EQ(sent.internetHeaders.at("TG_CHALLENGE"), "Bob Smith");
  EXPECT_TRUE(sent.attachments.empty());

  const auto& held = store.stored(item.entryId());
  EXPECT_FALSE(held.unread);
  EXPECT_EQ(held.expiry, sys_days{year{2026} / 12 / 19});  // today's midnight + 7 days
  EXPECT_EQ(storedProperty(item, "TG Action"), "challenged");
  EXPECT_EQ(storedProperty(item, "Challenge"), "BLUE42");
}

TEST_F(SendChallengeTest, SubjectPlaceholdersAndAGivenAddress) {
  tg.TGS_SL = "Re: #email_subject# for #email_recipient# (#tg_days_waiting# days) - reply with CODEWORD #tg_codeword#";
  auto item = quarantined("Offer");
  std::string address = "bounce@example.org";
  tg.sendChallenge(item, address);

  const auto& sent = challengeSent();
  EXPECT_EQ(sent.to, "bounce@example.org");
  // In the sent subject only the subject, recipient and days are filled; CODEWORD and
  // #tg_codeword# stay literal there.
  EXPECT_EQ(sent.subject, "Re: Offer for ann@home.example (7 days) - reply with CODEWORD #tg_codeword#");
  // The reply block's "#tg_codeword#" is filled by the body's last placeholder.
  EXPECT_NE(sent.body.find("\r\n\r\nRe: Offer for ann@home.example (7 days) - reply with BLUE42 BLUE42\r\n\r\n"),
            std::string::npos)
      << sent.body;
}

// The recipient placeholder names the addresses the mail went to: never a
// group's syntax or a display name the sender chose; mail with no To
// address (blind copies) went to the user's own address.
TEST_F(SendChallengeTest, TheRecipientPlaceholderNamesTheToAddresses) {
  // Address delimiters are needed to parse To lines with groups; the sender address is the
  // fallback when no To address is found.
  tg.addressDelimiters = makeAddressDelimiters();
  tg.prop_SenderAddress = "Ann Lee <ann@home.example>";
  tg.TGS_SL = "for #email_recipient#";
  const platform::Recipient bob{"Bob", {"SMTP", "bob@work.example", "Bob"}, platform::olTo};
  const platform::Recipient cc{"Cy", {"SMTP", "cy@work.example", "Cy"}, platform::olCC};
  struct Case {
    const char* label;
    std::string toLine;
    std::vector<platform::Recipient> recipients;
    std::string want;
  } cases[] = {
      {"one To", "Ann Lee", {kAnn}, "for ann@home.example"},
      {"two To and a Cc", "Ann Lee, Bob", {kAnn, cc, bob}, "for ann@home.example, bob@work.example"},
      {"a group of named members", "Team: Ann Lee, Bob;", {kAnn, bob}, "for ann@home.example, bob@work.example"},
      {"an empty group", "undisclosed-recipients:;", {}, "for ann@home.example"},
      {"only a Cc", "", {cc}, "for ann@home.example"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto item = CMailItem(store.addMessage(
        *tg.Quarantined, {.subject = "Hi", .sender = platform::AddressEntry{"SMTP", "x@example.org", "X"},
                          .to = c.toLine, .recipients = c.recipients}));
    std::string address;
    tg.sendChallenge(item, address);
    ASSERT_EQ(store.sentMail().size(), ++sent) << c.label;
    EXPECT_EQ(store.sentMail().back().subject, c.want) << c.label;
  }
}

TEST_F(SendChallengeTest, PictureMode) {
  // The process id keeps the picture directory apart from other test runs.
  auto dir = std::filesystem::temp_directory_path() / ("tollgate-codeword-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto picture = dir / "codeword.png";
  std::ofstream(picture, std::ios::binary) << "\x89PNG picture";
  tg.prop_SubmitCodewordAsPicture = 1;

  struct Case {
    const char* label;
    std::string file;
    std::size_t attachments;
  } cases[] = {{"picture file present", picture.string(), 1}, {"picture file missing", (dir / "gone.png").string(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tg.prop_CodewordFile = c.file;
    auto before = store.sentMail().size();
    std::string address;
    tg.sendChallenge(quarantined(), address);

    ASSERT_EQ(store.sentMail().size(), before + 1);  // sent either way
    const auto& sent = store.sentMail().back();
    // In picture mode the body's #tg_codeword# stays literal, so the codeword appears only in the
    // picture.
    EXPECT_EQ(sent.body,
              "Your mail \"Hello\" waits."
              "\r\n\r\nYour original email was quarantined, please reply with [Codeword in attached file]\r\n\r\n"
              "Code: #tg_codeword#");
    ASSERT_EQ(sent.attachments.size(), c.attachments);
    if (c.attachments) {
      EXPECT_EQ(sent.attachments[0].displayName, "Codeword");
      EXPECT_EQ(sent.attachments[0].content, "\x89PNG picture");
    }
  }
  std::filesystem::remove_all(dir);
}

// A challenge that cannot be composed or sent (no sender address, a refused
// transport) is logged with its reason, and the message does not claim its
// sender was challenged.
TEST_F(SendChallengeTest, AChallengeNotSentIsLoggedAndNotStampedAsSent) {
  // Either failure point, Send or the Copy, must leave the same trace.
  for (const char* failing : {"MailItem.Send", "MailItem.Copy"}) {
    SCOPED_TRACE(failing);
    std::vector<std::string> logged;
    // The sink captures log lines by reference, so it is reset right after the call, before the
    // vector goes out of scope.
    platform::log::setSink([&](platform::log::Level, const std::string& line) { logged.push_back(line); });
    auto item = quarantined();
    store.failNext(failing, platform::Error(platform::errors::kMailStore, "no SenderAddress is set"));
    std::string address;
    tg.sendChallenge(item, address);
    platform::log::setSink(nullptr);

    EXPECT_TRUE(store.sentMail().empty());
    EXPECT_EQ(storedProperty(item, "TG Action"), "challenge not sent");
    // The codeword is still stored, so a reply that carries it can release the mail even though no
    // challenge went out.
    EXPECT_EQ(storedProperty(item, "Challenge"), "BLUE42") << "a reply with the codeword still releases";
    std::string all;
    for (const auto& line : logged) all += line + "\n";
    EXPECT_NE(all.find("no SenderAddress is set"), std::string::npos) << all;
    EXPECT_NE(all.find("error: the challenge to"), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace tollgate
