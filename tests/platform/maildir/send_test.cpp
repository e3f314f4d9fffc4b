// Sending: composed items become messages in the Outbox, go to a fake
// sendmail or to SMTP servers on 127.0.0.1, and move to Sent Items only once
// accepted.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/maildir/maildir_files.h"
#include "platform/store_common/side_store.h"

#include "maildir_fixture.h"
#include "platform/error.h"
#include "platform/maildir/maildir_files.h"
#include "platform/text.h"
#include "smtp_receiver.h"

extern char** environ;

namespace tollgate::platform::maildir::testing {

using namespace tollgate::platform::store_common;
namespace {

using namespace std::chrono_literals;

const std::string kSubject = "Your original email was quarantined, please reply with CODEWORD";
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SendTest : public MaildirTest {
 public:  // the case table's set-up steps use these
  using MaildirTest::options_;

  // A challenge as the system composes it: To, subject, body, the picture
  // and the TG_CHALLENGE header.
  std::shared_ptr<MailItem> compose() {
    writeFile(temp_.path() / "codeword.png", kPicture);
    auto item = app()->CreateItem(olMailItem);
    item->SetTo("ann@example.org");
    item->SetSubject(kSubject);
    item->SetBody("Line one\r\n.leading dot\r\nCaf\u00e9\r\n");
    item->AddAttachment((temp_.path() / "codeword.png").string(), olByValue, 1, "Codeword");
    item->SetInternetHeader("TG_CHALLENGE", "Ann Lee");
    return item;
  }
  // A sendmail stand-in that keeps its arguments, the depth marker of its
  // environment and its standard input, and answers with `exitCode`.
  void useFakeSendmail(int exitCode = 0) {
    auto script = temp_.path() / "sendmail";
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (temp_.path() / "args").string() + "'\n" +
                          "printf %s \"$TOLLGATE_SENDMAIL_DEPTH\" > '" + (temp_.path() / "depth").string() +
                          "'\ncat > '" + (temp_.path() / "stdin").string() + "'\n" +
                          (exitCode ? "echo 'relay refused' >&2\nexit " + std::to_string(exitCode) + "\n" : ""));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    options_.transport.kind = TransportOptions::Kind::Sendmail;
    options_.transport.sendmailPath = script.string();
  }
  void useSmtp(const SmtpReceiver& receiver) {
    options_.transport.kind = TransportOptions::Kind::Smtp;
    options_.transport.url = receiver.url();
    options_.transport.requireTls = false;  // a server on this machine
  }
  std::string passwordFile(const std::string& password, std::filesystem::perms mode) {
    auto file = temp_.path() / "smtp-password";
    writeFile(file, password + "\n");
    std::filesystem::permissions(file, mode);
    return file.string();
  }
  int count(int folderNumber) { return folder(folderNumber)->Items()->Count(); }
  std::string allLogged() {
    std::string text;
    for (auto& line : logged_) text += line + "\n";
    return text;
  }
};

TEST_F(SendTest, SendmailGetsTheComposedMessageAndItIsFiledInSentItems) {
  useFakeSendmail();
  auto item = compose();
  auto entryId = item->EntryID();
  EXPECT_FALSE(item->Saved());
  EXPECT_FALSE(item->UnRead());
  EXPECT_EQ(item->Recipients()[0].entry.address, "ann@example.org");
  item->Send();
  loop_.processPending();  // the loop hands it to the transport

  EXPECT_EQ(readFile(temp_.path() / "args"), "-oi\n-f\nbob@example.net\n--\nann@example.org\n")
      << "the envelope on the command line, never -t";
  EXPECT_EQ(readFile(temp_.path() / "depth"), "1") << "the program knows it runs inside a tollgate transport";
  auto sent = readFile(temp_.path() / "stdin");
  EXPECT_FALSE(contains(sent, "\r")) << "local programs get LF line ends";
  for (auto part : {"From: Bob Stone <bob@example.net>\n", "To: ann@example.org\n", "TG_CHALLENGE: Ann Lee\n",
                    "filename=codeword.png", "Content-Description: Codeword"})
    EXPECT_TRUE(contains(sent, part)) << part << " in\n" << sent;
  EXPECT_TRUE(contains(sent, "Subject: " + kSubject)) << sent;

  EXPECT_EQ(count(olFolderOutbox), 0);
  auto filed = onlyMailIn(*folder(olFolderSentMail));
  EXPECT_EQ(filed->EntryID(), entryId);
  EXPECT_EQ(filed->Subject(), kSubject);
  EXPECT_EQ(filed->Body(), "Line one\r\n.leading dot\r\nCaf\u00e9\r\n");
  EXPECT_EQ(filed->InternetHeader("tg_challenge").value_or(""), "Ann Lee");
  EXPECT_EQ(filed->SenderEmailAddress(), "bob@example.net");
  EXPECT_FALSE(filed->UnRead());
  auto attachments = filed->Attachments();
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].fileName, "codeword.png");
  EXPECT_EQ(attachments[0].content, kPicture);
}

TEST_F(SendTest, ItemSendHandlersMayStopWhatTheUserSends) {
  useFakeSendmail();
  bool cancel = true;
  std::vector<std::string> seen;
  auto subscription = app()->ItemSend().subscribe([&](std::shared_ptr<Item> item, bool& stop) {
    seen.push_back(item->Subject());
    stop = cancel;
  });
  EXPECT_FALSE(store().userSends(compose()));
  EXPECT_EQ(count(olFolderOutbox) + count(olFolderSentMail), 0);
  cancel = false;
  EXPECT_TRUE(store().userSends(compose()));
  loop_.processPending();
  EXPECT_EQ(count(olFolderSentMail), 1);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SendTest, SmtpGetsTheEnvelopeAndLogsInWithThePasswordFromAPrivateFile) {
  SmtpReceiver receiver({.user = "bob", .password = "s3cret pass"});
  useSmtp(receiver);
  options_.transport.username = "bob";
  options_.transport.passwordFile = passwordFile("s3cret pass", std::filesystem::perms::owner_read);
  compose()->Send();
  loop_.processPending();  // the loop hands it to the transport

  ASSERT_EQ(receiver.received().size(), 1u) << allLogged();
  auto mail = receiver.received()[0];
  EXPECT_EQ(mail.from, "bob@example.net");
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"ann@example.org"}));
  EXPECT_TRUE(contains(mail.data, "\r\n.leading dot\r\n")) << mail.data;
  EXPECT_TRUE(contains(mail.data, "TG_CHALLENGE: Ann Lee\r\n"));
  EXPECT_FALSE(contains(mail.data, "\r\r"));
  EXPECT_EQ(receiver.logins(), (std::vector<std::string>{"bob:s3cret pass"}));
  EXPECT_EQ(count(olFolderSentMail), 1);
  EXPECT_TRUE(logged_.empty()) << allLogged();
}

// Punycode labels are decoded and encoded again by IDNA on the way through a
// parser, and that does not give back every label: a reply must go to the
// sender's address exactly as it came.
TEST_F(SendTest, AReplyGoesToTheSendersAddressExactlyAsItCame) {
  const std::string addresses[] = {"ann@example.xn--org", "ann@xn--abc.org", "ann@xn--bcher-kva.example",
                                   "Ann@Example.XN--ORG"};
  SmtpReceiver receiver({});
  useSmtp(receiver);
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    auto id = deliver("From: Ann Lee <" + address + ">\nTo: Bob <bob@example.net>, " + address +
                          "\nSubject: hello\n\nhi\n",
                      "");
    auto received = mailWithId(*inbox(), id);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->SenderEmailAddress(), address);
    ASSERT_EQ(received->Recipients().size(), 2u);
    EXPECT_EQ(received->Recipients()[1].entry.address, address);

    auto reply = app()->CreateItem(olMailItem);
    reply->SetTo(received->SenderEmailAddress());
    reply->SetSubject("Re: hello");
    reply->SetBody("Hello again\r\n");
    reply->Send();
    loop_.processPending();  // the loop hands it to the transport
    ASSERT_FALSE(receiver.received().empty()) << allLogged();
    auto mail = receiver.received().back();
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{address}));
    EXPECT_TRUE(contains(mail.data, "To: " + address + "\r\n")) << mail.data;
  }
}

TEST_F(SendTest, RefusedMailStaysInTheOutboxUntilDeliverNowGetsItThrough) {
  struct Case {
    const char* label;
    std::function<void(SendTest&, SmtpReceiver&)> setUp;
    const char* reasonHas;
  } cases[] = {
      {"sendmail refuses", [](SendTest& t, SmtpReceiver&) { t.useFakeSendmail(75); },
       "refused the message (exit status 75): relay refused"},
      {"recipient rejected", [](SendTest& t, SmtpReceiver& rejecting) { t.useSmtp(rejecting); }, "550"},
      {"server down",
       [](SendTest& t, SmtpReceiver&) {
         t.options_.transport.kind = TransportOptions::Kind::Smtp;
         t.options_.transport.url = "smtp://127.0.0.1:1";
         t.options_.transport.requireTls = false;
       },
       "127.0.0.1:1"},
      {"password file others may read",
       [](SendTest& t, SmtpReceiver& rejecting) {
         t.useSmtp(rejecting);
         t.options_.transport.username = "bob";
         t.options_.transport.passwordFile = t.passwordFile("s3cret", std::filesystem::perms::owner_read |
                                                                          std::filesystem::perms::others_read);
       },
       "may be read by others (mode 0404)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(root_ / ".Outbox");
    logged_.clear();
    store_.reset();
    options_.transport = {};
    SmtpReceiver rejecting({.rejectRecipients = true});
    c.setUp(*this, rejecting);
    auto item = compose();
    item->Send();
    loop_.processPending();  // the loop hands it to the transport
    auto queued = filesIn(root_ / ".Outbox", "cur");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(count(olFolderSentMail), 0);
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_TRUE(contains(logged_[0], c.reasonHas)) << logged_[0];
    EXPECT_TRUE(contains(logged_[0], (root_ / ".Outbox" / "cur" / queued[0]).string())) << logged_[0];
    EXPECT_FALSE(contains(allLogged(), "s3cret"));

    // Another day, a transport that works: DeliverNow sends what waited.
    store_.reset();
    SmtpReceiver working({});
    useSmtp(working);
    options_.transport.username.clear();
    options_.transport.passwordFile.clear();
    app()->CreateMailUtilities()->DeliverNow();
    EXPECT_EQ(count(olFolderOutbox), 0);
    EXPECT_EQ(working.received().size(), 1u);
    std::filesystem::remove_all(root_ / ".Sent");
  }
}

TEST_F(SendTest, SendmailGetsExactlyTheEnvelopeItWasGiven) {
  useFakeSendmail();
  auto transport = makeTransport(options_.transport);
  const std::string message = "From: a@example.org\nTo: shown@example.org\n\nhi\n";
  ::setenv(kSendmailDepthVariable, "2", 1);
  transport->send({"bounce@example.org", {"one@example.org", "two@example.org"}, message});
  ::unsetenv(kSendmailDepthVariable);
  EXPECT_EQ(readFile(temp_.path() / "args"), "-oi\n-f\nbounce@example.org\n--\none@example.org\ntwo@example.org\n");
  EXPECT_EQ(readFile(temp_.path() / "depth"), "3");
  EXPECT_EQ(readFile(temp_.path() / "stdin"), message);

  std::filesystem::remove(temp_.path() / "args");
  for (Outgoing refused : std::initializer_list<Outgoing>{{"a@example.org", {}, message},
                                                          {"a@example.org", {"-oQ/tmp"}, message},
                                                          {"-X/tmp/log", {"one@example.org"}, message},
                                                          {"a@example.org", {"x@example.org\nrcpt"}, message}})
    EXPECT_THROW(transport->send(refused), Error) << (refused.recipients.empty() ? "" : refused.recipients[0]);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "args")) << "nothing was started";
}

// An address with a space became "RCPT TO:<a@b -X/tmp/log>"; what no plain
// address holds goes into no envelope, whichever transport carries it.
TEST_F(SendTest, EveryTransportRefusesAnEnvelopeAddressNoAddressHas) {
  const std::string message = "From: a@example.org\nTo: shown@example.org\n\nhi\n";
  struct Case {
    std::string address;
    bool taken;
  } cases[] = {
      {"ann@example.org", true},         {"ann+tag@[192.0.2.1]", true}, {"j\u00f6rg@xn--bcher-kva.example", true},
      {"a@b -X/tmp/log", false},         {"a@b\t-X", false},             {"Ann <a@example.org>", false},
      {"a@example.org,b@example.org", false}, {"a@example.org;b", false}, {"(c)a@example.org", false},
      {"\"a b\"@example.org", false},      {"a\\b@example.org", false},   {"a@example.org\x7f", false},
  };
  SmtpReceiver receiver({});
  const std::function<void()> transports[] = {[&] { useFakeSendmail(); }, [&] { useSmtp(receiver); }};
  for (const auto& use : transports) {
    use();
    auto transport = makeTransport(options_.transport);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.address);
      if (c.taken) {
        EXPECT_NO_THROW(checkEnvelopeAddress(c.address));
        continue;
      }
      EXPECT_THROW(checkEnvelopeAddress(c.address), Error);
      EXPECT_THROW(transport->send({"a@example.org", {"one@example.org", c.address}, message}), Error);
      EXPECT_THROW(transport->send({c.address, {"one@example.org"}, message}), Error);
    }
  }
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "args")) << "no sendmail was started";
}

TEST_F(SendTest, OnlyRegularFilesInTheOutboxAreSent) {
  useFakeSendmail();
  const std::string secret = "From: bob@example.net\nTo: eve@example.org\n\nthe private key\n";
  writeFile(temp_.path() / "secret", secret);
  auto outbox = root_ / ".Outbox";
  createMaildir(outbox);
  std::filesystem::create_symlink(temp_.path() / "secret", outbox / "cur" / "1.link.host:2,S");
  ASSERT_EQ(::mkfifo((outbox / "cur" / "2.fifo.host:2,S").c_str(), 0600), 0);

  // A FIFO opened for reading would wait for a writer for ever.
  app()->CreateMailUtilities()->DeliverNow();
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "stdin")) << "nothing was handed to sendmail";
  EXPECT_TRUE(contains(allLogged(), "1.link.host:2,S is a symbolic link")) << allLogged();
  EXPECT_TRUE(contains(allLogged(), "2.fifo.host:2,S is not a regular file")) << allLogged();
  EXPECT_EQ(filesIn(outbox, "cur").size(), 2u) << "both stay where they are";
}

TEST_F(SendTest, WithoutATransportMailWaitsInTheOutbox) {
  auto item = compose();
  item->AddUserProperty("TG Action")->SetValue("challenge");
  item->Send();
  loop_.processPending();  // the loop hands it to the transport
  app()->CreateMailUtilities()->DeliverNow();
  auto waiting = onlyMailIn(*folder(olFolderOutbox));
  EXPECT_EQ(waiting->Subject(), kSubject);
  EXPECT_EQ(waiting->FindUserProperty("TG Action")->Value(), "challenge");
  EXPECT_EQ(logged_.size(), 2u);
  EXPECT_TRUE(contains(allLogged(), "no mail transport is set"));
}

TEST_F(SendTest, WhatCannotBecomeAMessageIsRefusedBeforeAnythingIsQueued) {
  useFakeSendmail();
  auto item = compose();
  EXPECT_THROW(item->SetInternetHeader("TG_CHALLENGE", "Ann\r\nBcc: victim@example.org"), Error);
  EXPECT_THROW(item->SetInternetHeader("Bad Name", "x"), Error);
  for (const char* to : {"not an address", ""}) {
    item->SetTo(to);
    EXPECT_THROW(item->Send(), Error) << to;
  }
  EXPECT_EQ(count(olFolderOutbox) + count(olFolderSentMail), 0);

  item = compose();
  item->SetSubject("two\r\nBcc: victim@example.org");
  item->Send();
  loop_.processPending();  // the loop hands it to the transport
  EXPECT_FALSE(contains(readFile(temp_.path() / "stdin"), "\nBcc:")) << "a subject stays one header";
}

TEST_F(SendTest, WithoutASenderAddressNothingIsSent) {
  useFakeSendmail();
  options_.senderAddress.clear();
  EXPECT_THROW(compose()->Send(), Error);
  EXPECT_EQ(count(olFolderOutbox), 0);
}

// How often the fake sendmail ran: each run adds a line to "runs".
int sendmailRuns(const std::filesystem::path& dir) {
  std::error_code ignored;
  if (!std::filesystem::exists(dir / "runs", ignored)) return 0;
  auto text = readFile(dir / "runs");
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(SendTest, FailedSendsAreTriedAgainWhenDueAndGivenUpAfterTheLastAttempt) {
  auto script = temp_.path() / "sendmail";
  writeFile(script, "#!/bin/sh\necho run >> '" + (temp_.path() / "runs").string() +
                        "'\ncat > /dev/null\necho 'relay refused' >&2\nexit 75\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  options_.transport.kind = TransportOptions::Kind::Sendmail;
  options_.transport.sendmailPath = script.string();
  compose()->Send();
  loop_.processPending();
  ASSERT_EQ(sendmailRuns(temp_.path()), 1);
  const auto id = uniqueOf(filesIn(root_ / ".Outbox", "cur").at(0));

  // Not due yet: an Outbox flush leaves it alone.
  app()->CreateMailUtilities()->DeliverNow();
  EXPECT_EQ(sendmailRuns(temp_.path()), 1);

  SqliteSideStore side(root_ / "tollgate-items.sqlite");
  auto waited = std::chrono::system_clock::now();
  for (int attempt = 2; attempt <= kDeliveryAttempts; ++attempt) {
    auto state = side.delivery(id);
    ASSERT_TRUE(state.nextAttempt.has_value());
    // Each wait is at least as long as the last, from a minute up.
    EXPECT_GE(*state.nextAttempt - waited, std::chrono::seconds(59)) << "attempt " << attempt;
    waited = *state.nextAttempt;
    state.nextAttempt = std::chrono::system_clock::now() - std::chrono::seconds(1);  // the wait is over
    side.saveDelivery(id, state);
    app()->CreateMailUtilities()->DeliverNow();
    EXPECT_EQ(sendmailRuns(temp_.path()), attempt);
  }
  auto givenUp = store().givenUpMail();
  ASSERT_EQ(givenUp.size(), 1u);
  EXPECT_EQ(givenUp[0].entryId, id);
  EXPECT_EQ(givenUp[0].attempts, kDeliveryAttempts);
  EXPECT_TRUE(contains(givenUp[0].reason, "relay refused")) << givenUp[0].reason;
  EXPECT_TRUE(contains(logged_.back(), "given up")) << logged_.back();

  // Given up is final, also for the next run; the message stays to be seen.
  store_.reset();
  app()->CreateMailUtilities()->DeliverNow();
  EXPECT_EQ(sendmailRuns(temp_.path()), kDeliveryAttempts);
  EXPECT_EQ(count(olFolderOutbox), 1);
}

// A send the end of the last run cut short is made again by the next start,
// byte for byte: the same message with the same Message-ID, which receivers
// that keep one copy per Message-ID show once.
TEST_F(SendTest, TheNextRunSendsAgainWhatWasCutShortMidSend) {
  compose()->Send();  // no transport: both wait
  compose()->Send();
  loop_.processPending();
  auto queued = filesIn(root_ / ".Outbox", "cur");
  ASSERT_EQ(queued.size(), 2u);
  const auto cutShort = readFile(root_ / ".Outbox" / "cur" / queued[0]);
  ASSERT_NE(findIgnoreCase(cutShort, "\nMessage-ID: <"), std::string::npos) << "the queued message carries its Message-ID";
  {
    // The first was being handed to the transport when the process ended.
    SqliteSideStore side(root_ / "tollgate-items.sqlite");
    side.saveDelivery(uniqueOf(queued[0]), {.attempts = 1, .inFlight = true});
  }

  auto script = temp_.path() / "sendmail";
  writeFile(script, "#!/bin/sh\ncat > \"$(mktemp '" + (temp_.path() / "sent.XXXXXX").string() + "')\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  options_.transport.kind = TransportOptions::Kind::Sendmail;
  options_.transport.sendmailPath = script.string();
  store_.reset();
  logged_.clear();
  store();
  loop_.processPending();  // the new run's first delivery
  EXPECT_EQ(count(olFolderSentMail), 2);
  EXPECT_EQ(count(olFolderOutbox), 0);
  EXPECT_TRUE(store().givenUpMail().empty());
  EXPECT_TRUE(contains(allLogged(), "is sent again")) << allLogged();
  std::vector<std::string> sent;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
    if (entry.path().filename().string().starts_with("sent.")) sent.push_back(readFile(entry.path()));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0] == cutShort || sent[1] == cutShort) << "the message went out again unchanged";
}

// Sent but not filed: given up at once, never sent a second time.
TEST_F(SendTest, MailSentButNotFiledIsNotSentAgain) {
  auto script = temp_.path() / "sendmail";
  writeFile(script, "#!/bin/sh\necho run >> '" + (temp_.path() / "runs").string() + "'\ncat > /dev/null\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  options_.transport.kind = TransportOptions::Kind::Sendmail;
  options_.transport.sendmailPath = script.string();
  writeFile(root_ / ".Sent", "not a folder");  // Sent Items cannot be made

  compose()->Send();
  loop_.processPending();
  app()->CreateMailUtilities()->DeliverNow();
  store_.reset();
  app()->CreateMailUtilities()->DeliverNow();

  EXPECT_EQ(sendmailRuns(temp_.path()), 1);
  auto givenUp = store().givenUpMail();
  ASSERT_EQ(givenUp.size(), 1u);
  EXPECT_TRUE(contains(givenUp[0].reason, "could not be moved to Sent Items")) << givenUp[0].reason;
}

// A send cut short by the end of this process must not go on without it.
TEST_F(SendTest, TheSendmailProgramDiesWithTheProcessThatStartedIt) {
  auto pidFile = temp_.path() / "pid";
  auto script = temp_.path() / "sendmail";
  writeFile(script, "#!/bin/sh\necho $$ > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() + ".tmp' '" +
                        pidFile.string() + "'\nexec sleep 30\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  TransportOptions options;
  options.kind = TransportOptions::Kind::Sendmail;
  options.sendmailPath = script.string();
  auto transport = makeTransport(options);

  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    try {
      transport->send({"ann@example.org", {"bob@example.net"}, "Subject: hi\n\nHello.\n"});
    } catch (...) {
    }
    ::_exit(0);
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(pidFile));
  const pid_t sendmail = std::stoi(readFile(pidFile));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);

  // Gone, or a zombie waiting for whoever adopted it.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(sendmail) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  deadline = std::chrono::steady_clock::now() + 5s;
  while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive());
  if (alive()) ::kill(sendmail, SIGKILL);
}

TEST(TransportOptions, SettingsThatCannotWorkAreRefused) {
  struct Case {
    const char* label;
    TransportOptions options;
  } cases[] = {
      {"password in the URL", {.kind = TransportOptions::Kind::Smtp, .url = "smtp://bob:s3cret@mail.example.org"}},
      {"not SMTP", {.kind = TransportOptions::Kind::Smtp, .url = "http://mail.example.org"}},
      {"password without user",
       {.kind = TransportOptions::Kind::Smtp, .url = "smtps://mail.example.org", .passwordFile = "/x"}},
      {"no sendmail", {.kind = TransportOptions::Kind::Sendmail, .sendmailPath = ""}},
  };
  for (auto& c : cases) {
    try {
      makeTransport(c.options);
      ADD_FAILURE() << c.label;
    } catch (const Error& e) {
      EXPECT_FALSE(contains(e.description(), "s3cret")) << c.label << ": " << e.description();
    }
  }
  EXPECT_EQ(makeTransport({}), nullptr);
}

// A check goes as far as a send would before the mail itself: the sendmail
// program must be there to run, the SMTP server must take the login (and
// STARTTLS when it is required). It sends nothing and shows no password.
TEST(TransportOptions, ACheckTriesTheWayOutAndSendsNothing) {
  TempDir temp;
  writeFile(temp.path() / "sendmail", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(temp.path() / "sendmail", std::filesystem::perms::owner_all);
  writeFile(temp.path() / "not-a-program", "#!/bin/sh\nexit 0\n");
  const auto password = temp.path() / "password";
  writeFile(password, "s3cret\n");
  std::filesystem::permissions(password, std::filesystem::perms::owner_read);
  SmtpReceiver receiver({.user = "bob", .password = "s3cret"});
  SmtpReceiver other({.user = "bob", .password = "another"});
  auto smtp = [&](const SmtpReceiver& server, bool requireTls) {
    return TransportOptions{.kind = TransportOptions::Kind::Smtp, .url = server.url(), .requireTls = requireTls,
                            .username = "bob", .passwordFile = password.string()};
  };
  auto sendmail = [&](const std::string& name) {
    return TransportOptions{.kind = TransportOptions::Kind::Sendmail, .sendmailPath = (temp.path() / name).string()};
  };
  struct Case {
    const char* label;
    TransportOptions options;
    std::string failure;  // empty: the check passes
  } cases[] = {
      {"a sendmail program", sendmail("sendmail"), ""},
      {"no such program", sendmail("missing"), "There is no sendmail program"},
      {"a file that may not be run", sendmail("not-a-program"), "not a program"},
      {"a folder", sendmail(""), "not a program"},
      {"the login taken", smtp(receiver, false), ""},
      {"the login refused", smtp(other, false), other.url()},
      {"no STARTTLS where it is required", smtp(receiver, true), receiver.url()},
  };
  for (auto& c : cases) {
    try {
      makeTransport(c.options)->check();
      EXPECT_EQ(c.failure, "") << c.label << ": the check passed";
    } catch (const Error& e) {
      EXPECT_TRUE(!c.failure.empty() && contains(e.description(), c.failure)) << c.label << ": " << e.description();
      EXPECT_FALSE(contains(e.description(), "s3cret")) << c.label;
    }
  }
  EXPECT_EQ(receiver.logins(), std::vector<std::string>{"bob:s3cret"});
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_TRUE(other.received().empty());
}

// A real SMTP implementation on the other end, when this machine has one.
TEST_F(SendTest, AiosmtpdReceivesTheMessage) {
  const char* python = "/usr/bin/python3";
  if (::access(python, X_OK) != 0 || std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
    GTEST_SKIP() << "aiosmtpd is not installed";
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(probe);

  auto mailbox = temp_.path() / "received";
  std::vector<std::string> argv = {python, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port),
                                   "-c", "aiosmtpd.handlers.Mailbox", mailbox.string()};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, python, nullptr, nullptr, args.data(), environ), 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  bool up = false;
  for (int tries = 0; tries < 100 && !up; ++tries) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_port = htons(static_cast<uint16_t>(port));
    up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (!up) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(up) << "aiosmtpd did not start";

  options_.transport.kind = TransportOptions::Kind::Smtp;
  options_.transport.url = "smtp://127.0.0.1:" + std::to_string(port);
  options_.transport.requireTls = false;
  compose()->Send();
  loop_.processPending();  // the loop hands it to the transport
  EXPECT_TRUE(logged_.empty()) << allLogged();
  auto files = filesIn(mailbox, "new");
  ASSERT_EQ(files.size(), 1u);
  auto received = readFile(mailbox / "new" / files[0]);
  EXPECT_TRUE(contains(received, "TG_CHALLENGE: Ann Lee")) << received;
  EXPECT_TRUE(contains(received, "\n.leading dot\n")) << received;
}

}  // namespace
}  // namespace tollgate::platform::maildir::testing
