// What the Maildir store reads out of real message files, and how it copes
// with files that are no proper messages.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>

#include "maildir_fixture.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/store_common/mime.h"
#include "platform/store_common/utf8.h"

namespace tollgate::platform::maildir::testing {

using namespace tollgate::platform::store_common;
namespace {

using namespace std::chrono_literals;

// `toValidUtf8` returns its input unchanged only when that input is already valid, so this
// equality test is the check.
bool validUtf8(const std::string& text) { return toValidUtf8(text) == text; }

TEST_F(MaildirTest, ReadsWhatTheSystemAsksOfEachKindOfMessage) {
  struct Case {
    const char* file;
    int itemClass;
    const char* senderAddress;  // "" when there is no sender entry
    const char* senderName;
    const char* to;
    const char* subject;
    const char* bodyHas;
  } cases[] = {
      {"plain.eml", olMail, "ann@example.org", "Ann Lee", "Bob Stone; carol@example.com", "Lunch on Friday?",
       "Hi Bob,\r\n\r\nare you free for lunch on Friday?\r\n"},
      {"alternative.eml", olMail, "news@shop.example", "Shop News", "bob@example.net", "Offers of the week",
       "Caf\u00e9 cr\u00e8me for 3 EUR only."},
      {"html_only.eml", olMail, "promo@shop.example", "promo@shop.example", "bob@example.net", "Sale",
       "Big sale & more\r\n\r\nVisit us\r\ntoday"},
      {"encoded_subject.eml", olMail, "jose@example.es", "Jos\u00e9 P\u00e9rez", "\u00c5sa",
       "Gr\u00fc\u00dfe aus K\u00f6ln und Z\u00fcrich", "Gr\u00fc\u00dfe"},
      {"latin1_headers.eml", olMail, "rene@example.fr", "Ren\u00e9 Fran\u00e7ois", "bob@example.net",
       "Caf\u00e9 cr\u00e8me", "Unlabelled body \u00e9t\u00e9."},
      {"dsn.eml", olReport, "MAILER-DAEMON@mx.example.net", "Mail Delivery System", "bob@example.net",
       "Undelivered Mail Returned to Sender", "your message could not\r\nbe delivered"},
      {"meeting.eml", olMeetingRequest, "carol@example.com", "Carol Diaz", "bob@example.net", "Invitation: Planning",
       "You are invited to Planning."},
      {"no_from.eml", olMail, "", "", "bob@example.net", "Who sent this?", "No sender line above."},
  };
  // Each fixture is delivered under its own file name, so its EntryID is that name and
  // `mailWithId` can find it.
  for (auto& c : cases) deliver(fixture(c.file), c.file);
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto item = mailWithId(*inbox(), c.file);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Class(), c.itemClass);
    auto sender = item->Sender();
    // A sender entry must exist exactly when an address is expected; the no_from case expects
    // none.
    EXPECT_EQ(sender.has_value(), *c.senderAddress != '\0');
    if (sender) {
      EXPECT_EQ(sender->type, "SMTP");
      EXPECT_EQ(sender->address, c.senderAddress);
      EXPECT_EQ(sender->name, c.senderName);
    }
    // Without a sender, the plain accessors still return empty strings rather than failing.
    EXPECT_EQ(item->SenderEmailAddress(), c.senderAddress);
    EXPECT_EQ(item->SenderName(), c.senderName);
    EXPECT_EQ(item->To(), c.to);
    EXPECT_EQ(item->Subject(), c.subject);
    EXPECT_NE(item->Body().find(c.bodyHas), std::string::npos) << "got body: " << item->Body();
    // Every text the store hands out must be valid UTF-8, including those taken from headers
    // labelled with other charsets.
    for (auto& text : {item->Body(), item->HTMLBody(), item->TransportHeaders(), item->SenderName(), item->To()})
      EXPECT_TRUE(validUtf8(text)) << text;
  }
}

// A text part's body is the same text whether its bytes are taken as they
// are (well-formed UTF-8 or ASCII under a label that says so) or go through
// the charset converter, which drops the bytes that break their label.
TEST(MessageText, TheBodyIsItsTextWhateverTheLabelAndTransferEncoding) {
  struct Case {
    const char* label;
    std::string contentType, encoding, content, want;
  } cases[] = {
      {"UTF-8, 8bit", "text/plain; charset=utf-8", "8bit", "Gr\xc3\xbc\xc3\x9f" "e\n", "Gr\xc3\xbc\xc3\x9f" "e\r\n"},
      {"UTF-8, base64", "text/plain; charset=UTF-8", "base64", "R3LDvMOfZQo=\n", "Gr\xc3\xbc\xc3\x9f" "e\r\n"},
      {"UTF8, quoted-printable", "text/plain; charset=\"UTF8\"", "quoted-printable", "Gr=C3=BC=C3=9Fe=\n\n",
       "Gr\xc3\xbc\xc3\x9f" "e\r\n"},
      {"US-ASCII", "text/plain; charset=us-ascii", "7bit", "plain words\n", "plain words\r\n"},
      {"UTF-8 up to a NUL", "text/plain; charset=utf-8", "base64", "YmVmb3JlAGFmdGVyCg==\n", "before"},
      {"UTF-8 label on Latin-1", "text/plain; charset=utf-8", "8bit", "caf\xe9 au lait\n", "caf au lait\r\n"},
      {"US-ASCII label on UTF-8", "text/plain; charset=us-ascii", "8bit", "Gr\xc3\xbc\xc3\x9f" "e and more\n",
       "Gre and more\r\n"},
      {"Latin-1", "text/plain; charset=iso-8859-1", "8bit", "caf\xe9\n", "caf\xc3\xa9\r\n"},
  };
  for (auto& c : cases) {
    // The message is built with LF line ends; each `want` shows the body with CRLF line ends, cut
    // at an embedded NUL (no line end follows "before"), and with bytes that break their label
    // dropped.
    const std::string mail = "From: ann@example.org\nTo: bob@example.net\nSubject: text\nMIME-Version: 1.0\n"
                             "Content-Type: " + c.contentType + "\nContent-Transfer-Encoding: " + c.encoding +
                             "\n\n" + c.content;
    // The parser is called directly, with no store; the last argument is the name it uses in
    // errors.
    EXPECT_EQ(parseMessage(mail, ReadDepth::Full, {}, "the test message").body, c.want) << c.label;
  }
}

// The To text keeps groups with their names: mail sent only to blind
// recipients carries an empty group, and is not mail without a To.
TEST_F(MaildirTest, TheToTextKeepsGroupNames) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {
      {"undisclosed-recipients:;", "undisclosed-recipients:;"},
      {"Friends: Ann Lee <ann@example.org>, bob@example.net;", "Friends: Ann Lee, bob@example.net;"},
      {"Carol <carol@example.com>, Team: dan@example.com;", "Carol; Team: dan@example.com;"},
      {"Ann Lee <ann@example.org>, bob@example.net", "Ann Lee; bob@example.net"},
      {"", ""},
  };
  // Each case is delivered under its own id (to1 to to5) so that the lookups do not collide.
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "to" + std::to_string(++n);
    // `message` puts `c.header` right after "To: ", so the empty case yields an empty To header.
    deliver(message("Sam <sam@example.com>", c.header, "Hi"), id);
    auto item = mailWithId(*inbox(), id);
    ASSERT_TRUE(item) << c.header;
    EXPECT_EQ(item->To(), c.want) << "To: " << c.header;
  }
}

// Listing reads only the header fields; what is asked for afterwards still
// comes from the whole message.
TEST_F(MaildirTest, HeaderFieldsReadFirstLeaveClassAndBodyToTheWholeMessage) {
  deliver(fixture("dsn.eml"), "dsn");
  deliver(fixture("meeting.eml"), "meeting");
  auto report = mailWithId(*inbox(), "dsn");
  auto meeting = mailWithId(*inbox(), "meeting");
  ASSERT_TRUE(report && meeting);
  // These fields come from the header pass; `Class` and `Body` below need the whole message.
  EXPECT_EQ(report->Subject(), "Undelivered Mail Returned to Sender");
  EXPECT_EQ(report->SenderEmailAddress(), "MAILER-DAEMON@mx.example.net");
  EXPECT_EQ(meeting->To(), "bob@example.net");
  EXPECT_NE(meeting->TransportHeaders().find("Subject: Invitation: Planning\r\n"), std::string::npos);

  EXPECT_EQ(report->Class(), olReport);
  EXPECT_NE(report->Body().find("your message could not\r\nbe delivered"), std::string::npos) << report->Body();
  EXPECT_EQ(meeting->Class(), olMeetingRequest);
  // Asking for Subject again after the full read checks that it still gives the same value.
  EXPECT_EQ(report->Subject(), "Undelivered Mail Returned to Sender");
}

TEST_F(MaildirTest, RecipientsCarryTheirAddressEntriesAndKinds) {
  deliver(fixture("plain.eml"));
  auto recipients = onlyMailIn(*inbox())->Recipients();
  // "Dan, Jr." is a single display name, so its comma must not split it into two recipients.
  ASSERT_EQ(recipients.size(), 3u);
  EXPECT_EQ(recipients[0].name, "Bob Stone");
  EXPECT_EQ(recipients[0].entry.address, "bob@example.net");
  EXPECT_EQ(recipients[0].entry.type, "SMTP");
  EXPECT_EQ(recipients[0].kind, olTo);
  EXPECT_EQ(recipients[1].name, "carol@example.com");
  EXPECT_EQ(recipients[2].name, "Dan, Jr.");
  EXPECT_EQ(recipients[2].entry.address, "dan@example.com");
  EXPECT_EQ(recipients[2].kind, olCC);
}

// Anyone may send mail to tens of thousands: its reader takes the first
// few thousand addresses of a header, says so once, and reads each header
// once however many addresses it names (a punycode label among them used to
// send every address through the whole header again).
TEST_F(MaildirTest, AHeaderOfManyThousandAddressesIsReadOnceAndCutAtALimitThatIsLogged) {
  std::string to = "To: ann@xn--bcher-kva.example";
  // The loop adds 5999 addresses to the first one, so the To header names 6000 in all.
  for (int n = 1; n < 6000; ++n) to += ",\n r" + std::to_string(n) + "@example.org";
  deliver("From: Spammer <spam@example.com>\n" + to + "\nCc: Carol <carol@example.com>\nSubject: all of you\n\nhi\n",
          "crowd");
  std::vector<std::string> warnings;
  // Log lines are captured only while the header is read, and the default sink is restored right
  // after.
  platform::log::setSink([&](platform::log::Level, const std::string& line) { warnings.push_back(line); });
  auto item = onlyMailIn(*inbox());
  auto recipients = item->Recipients();
  auto toText = item->To();
  platform::log::setSink(nullptr);

  // The first 5000 To addresses plus the one Cc give 5001; index n (n ≥ 1) is rn, so index 4999 is
  // r4999 and index 5000 is Carol.
  ASSERT_EQ(recipients.size(), 5001u);
  EXPECT_EQ(recipients[0].entry.address, "ann@xn--bcher-kva.example") << "the address as it was written";
  EXPECT_EQ(recipients[4999].entry.address, "r4999@example.org");
  EXPECT_EQ(recipients[5000].entry.address, "carol@example.com");
  // 5000 names joined by "; " contain 4999 semicolons.
  EXPECT_EQ(std::count(toText.begin(), toText.end(), ';'), 4999) << "the To text is cut as the recipients are";
  // Recipients and To both read the header, yet the cut is logged only once.
  ASSERT_EQ(warnings.size(), 1u);
  for (const char* part : {"crowd", "To header", "6000 addresses", "first 5000"})
    EXPECT_NE(warnings[0].find(part), std::string::npos) << part << " in " << warnings[0];
}

TEST_F(MaildirTest, TransportHeadersAreTheHeaderBlockWithCrLfLineEnds) {
  deliver(fixture("plain.eml"), "lf");
  deliver(fixture("alternative.eml"), "crlf");
  for (auto& item : mailIn(*inbox())) {
    SCOPED_TRACE(item->EntryID());
    auto headers = item->TransportHeaders();
    // Each LF must be preceded by CR; `at - 1` assumes the block does not begin with LF.
    for (std::size_t at = headers.find('\n'); at != std::string::npos; at = headers.find('\n', at + 1))
      ASSERT_EQ(headers[at - 1], '\r') << "bare LF at " << at;
    // A doubled CR would show that CRLF input had CR added again.
    EXPECT_EQ(headers.find("\r\r"), std::string::npos);
    EXPECT_EQ(headers.substr(headers.size() - 2), "\r\n");
    // The block ends at a single CRLF; a blank line would mean body or separator leaked in.
    EXPECT_EQ(headers.find("\r\n\r\n"), std::string::npos) << "no body in the headers";
  }
  auto plain = mailWithId(*inbox(), "lf");
  auto headers = plain->TransportHeaders();
  // `rfind` from position 0 returning 0 is a starts-with test.
  EXPECT_EQ(headers.rfind("Return-Path: <ann@example.org>\r\nReceived: from mx.example.org", 0), 0u) << headers;
  EXPECT_NE(headers.find("\r\n\tby mail.example.net"), std::string::npos) << "folded lines stay folded";
  // The lookup takes a lowercase field name; an absent field would compare as "".
  EXPECT_EQ(plain->InternetHeader("message-id").value_or(""), "<plain-1@example.org>");
}

TEST_F(MaildirTest, ReceivedTimeIsTheDateHeaderElseTheFileTime) {
  deliver(fixture("plain.eml"), "dated");
  auto undated = deliver("From: a@example.org\nSubject: no date\n\nx\n", "undated");
  // Moving the file time a day back keeps it apart from the time of delivery and from now.
  auto fileTime = std::filesystem::file_time_type::clock::now() - 24h;
  std::filesystem::last_write_time(root_ / "new" / undated, fileTime);
  EXPECT_EQ(mailWithId(*inbox(), "dated")->ReceivedTime(), TimePoint(1700000000s));
  auto want = std::chrono::file_clock::to_sys(fileTime);
  // Both sides are floored to seconds because the file clock and the system clock need not share a
  // resolution.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(mailWithId(*inbox(), undated)->ReceivedTime()),
            std::chrono::floor<std::chrono::seconds>(want));

  // A date the clock cannot hold (it counts nanoseconds up to 2262) is no date.
  auto farOff = deliver("From: a@example.org\nDate: Fri, 31 Dec 9999 23:59:59 +0000\nSubject: x\n\nx\n", "far");
  std::filesystem::last_write_time(root_ / "new" / farOff, fileTime);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(mailWithId(*inbox(), "far")->ReceivedTime()),
            std::chrono::floor<std::chrono::seconds>(want));
}

// Every bad file leaves an Error naming it (or plain values), and stays as it was.
TEST_F(MaildirTest, BadFilesRaiseErrorsNamingThemAndStayUntouched) {
  // A fixed seed makes the "binary" bytes the same on every run.
  std::mt19937 random(7);
  std::string binary(4096, '\0');
  for (auto& byte : binary) byte = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<bool> readable;  // content can be read rather than raising; nothing: either
  } cases[] = {
      {"garbage", fixture("garbage.eml"), false},
      {"empty", "", false},
      {"binary", binary, std::nullopt},
      {"headers-only", "From: a@example.org\nSubject: no body", true},
  };
  for (auto& c : cases) deliver(c.bytes, c.name);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = mailWithId(*inbox(), c.name);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->UnRead());  // from the name, whatever the content
    // A read that throws must not be expected to work (`readable` true), and one that works must
    // not be expected to throw (false); nullopt accepts either.
    try {
      for (auto& text : {item->Subject(), item->Body(), item->SenderName(), item->TransportHeaders()})
        EXPECT_TRUE(validUtf8(text));
      item->Class();
      // Comparing an optional with false passes for both nullopt and true.
      EXPECT_NE(c.readable, false) << "no error";
    } catch (const Error& e) {
      EXPECT_NE(c.readable, true) << e.description();
      // The error must name the file by its full path in new/.
      EXPECT_NE(e.description().find((root_ / "new" / c.name).string()), std::string::npos) << e.description();
    }
    // Reading, or failing to read, must leave the file's bytes unchanged.
    EXPECT_EQ(readFile(root_ / "new" / c.name), c.bytes);
  }
}

TEST_F(MaildirTest, AHugeMessageIsParsedUpToTheLimit) {
  std::string huge =
      "From: Ann Lee <ann@example.org>\nTo: bob@example.net\nSubject: Big file\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"x\"\n\n--x\nContent-Type: text/plain\n\nSee the attachment.\n"
         "--x\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=big.bin\n"
         "Content-Transfer-Encoding: base64\n\n";
  std::string line(76, 'A');
  line += '\n';
  while (huge.size() < 50u * 1024 * 1024) huge += line;
  huge += "--x--\n";
  deliver(huge, "huge");
  // The store is not built yet, so this limit applies when `onlyMailIn` creates it.
  options_.parseLimit = 4 * 1024 * 1024;
  auto item = onlyMailIn(*inbox());
  EXPECT_EQ(item->SenderEmailAddress(), "ann@example.org");
  EXPECT_EQ(item->Subject(), "Big file");
  // The line break before the boundary belongs to the delimiter, so the text part has none at its
  // end.
  EXPECT_EQ(item->Body(), "See the attachment.");
  EXPECT_EQ(std::filesystem::file_size(root_ / "new" / "huge"), huge.size());
}

TEST_F(MaildirTest, AFileMovedByAnotherProgramIsFollowedOrReportedGone) {
  deliver(fixture("plain.eml"), "moving");
  auto items = inbox()->Items();
  // `At` counts from 1.
  auto item = asMail(items->At(1));
  // Another reader marks it seen: same message, new name.
  std::filesystem::rename(root_ / "new" / "moving", root_ / "cur" / "moving:2,S");
  EXPECT_EQ(item->Subject(), "Lunch on Friday?");
  EXPECT_FALSE(item->UnRead());

  deliver(fixture("no_from.eml"), "vanishing");
  auto later = inbox()->Items();
  // The file is removed after the collection was taken, so that collection still counts it.
  std::filesystem::remove(root_ / "new" / "vanishing");
  EXPECT_EQ(later->At(2), nullptr) << "a vanished file is no item";
  // The removed message has an empty SenderName, so a count of 1 here would mean the vanished file
  // was still matched.
  EXPECT_EQ(later->Restrict("[SenderName] = ''")->Count(), 0);

  auto held = asMail(inbox()->Items()->At(1));
  std::filesystem::remove(root_ / "cur" / "moving:2,S");
  EXPECT_EQ(inbox()->Items()->Count(), 0);
  try {
    // Moving a handle whose file is gone must throw an Error that names the message.
    held->Move(*folder(olFolderDeletedItems));
    ADD_FAILURE() << "moved a file that is gone";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("moving"), std::string::npos) << e.description();
  }
}

// The store does not look for a file before each step: a file that another
// reader moved to cur/ (and marked seen) after the handle was taken makes
// the step fail where the handle says, and the step is done again on the
// file where it is now, its flags kept.
TEST_F(MaildirTest, EachStepFollowsAFileAnotherReaderMovedToCur) {
  // The cases expect the Deleted Items folder's files under this directory.
  const auto trash = root_ / ".Trash";
  struct Case {
    std::string unique;
    std::filesystem::path folder;  // where the message is delivered
    std::string flags;  // the other reader's: the file becomes cur/<unique>:2,<flags>
    std::function<void(MailItem&)> step;
    std::filesystem::path wantDir;  // where its file lies afterwards, in cur/
    std::vector<std::string> want;
  } cases[] = {
      {"moved", root_, "S", [&](MailItem& item) { item.Move(*folder(olFolderDeletedItems)); }, trash, {"moved:2,S"}},
      {"marked read", root_, "",
       [](MailItem& item) {
         item.SetUnRead(false);
         item.Save();
       },
       root_, {"marked read:2,S"}},
      {"read", root_, "S", [](MailItem& item) { EXPECT_EQ(item.Body(), "Hello.\r\n"); }, root_, {"read:2,S"}},
      {"deleted for good", trash, "S", [](MailItem& item) { item.Delete(); }, trash, {}},
  };
  // Collects names from new/ and cur/ whose part before ':' is the unique name; a name with no ':'
  // is compared whole.
  auto filesOf = [&](const std::filesystem::path& dir, const std::string& unique) {
    std::vector<std::string> names;
    for (const char* sub : {"new", "cur"})
      for (auto& name : filesIn(dir, sub))
        if (name.substr(0, name.find(':')) == unique) names.push_back(name);
    return names;
  };
  folder(olFolderDeletedItems);  // made before mail is delivered there
  for (auto& c : cases) {
    SCOPED_TRACE(c.unique);
    deliver(message("ann@example.org", "bob@example.net", "Hi"), c.unique, c.folder);
    // The folder is picked by the delivery directory: the Inbox at `root_`, otherwise Deleted
    // Items.
    auto item = mailWithId(c.folder == root_ ? *inbox() : *folder(olFolderDeletedItems), c.unique);
    ASSERT_TRUE(item);
    // The rename happens after the handle was taken, so the handle still points at the name in
    // new/.
    std::filesystem::rename(c.folder / "new" / c.unique, c.folder / "cur" / (c.unique + ":2," + c.flags));
    c.step(*item);
    EXPECT_EQ(filesOf(c.wantDir, c.unique), c.want);
    // After a move, no file for the message may remain in the folder it came from.
    if (c.wantDir != c.folder) {
      EXPECT_EQ(filesOf(c.folder, c.unique), std::vector<std::string>{});
    }
  }
}

TEST_F(MaildirTest, AFifoAmongTheMessagesRaisesAnErrorInsteadOfHanging) {
  // Opening a FIFO for reading blocks until a writer appears, which is the hang this test guards
  // against.
  ASSERT_EQ(::mkfifo((root_ / "new" / "fifo").c_str(), 0600), 0);
  auto item = onlyMailIn(*inbox());
  EXPECT_THROW(item->Subject(), Error);
  // Filtering must also get past the FIFO without hanging and match nothing.
  EXPECT_EQ(inbox()->Items()->Restrict("[To] = 'x'")->Count(), 0);
}

TEST_F(MaildirTest, AMissingMaildirIsAnErrorNamingIt) {
  // The store is not built yet, so this root is the one that `store()` tries to open.
  options_.root = temp_.path() / "nowhere";
  try {
    store();
    ADD_FAILURE() << "opened a missing Maildir";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errors::kPathNotFound);
    EXPECT_NE(e.description().find((temp_.path() / "nowhere").string()), std::string::npos) << e.description();
  }
}

}  // namespace
}  // namespace tollgate::platform::maildir::testing
