// The IMAP store's mapping of the object model onto a real server.
#include <sys/stat.h>

#include <fstream>

#include "../maildir/smtp_receiver.h"
#include "imap_fixture.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tollgate::platform::imap::testing {
namespace {

using namespace std::chrono_literals;

// Lists every mailbox over a connection of its own, apart from the store under test, and sorts the
// names so the comparison does not depend on the server's listing order.
std::vector<std::string> namesOnServer(DovecotServer& server) {
  ImapConnection other(server.account());
  std::vector<std::string> names;
  for (auto& mailbox : other.list("", "*")) names.push_back(mailbox.name);
  std::sort(names.begin(), names.end());
  return names;
}

class ImapStoreTest : public ImapTest {};

TEST_F(ImapStoreTest, ReadingMailNeverMarksItReadAndSavingUnReadSetsSeen) {
  for (int i = 1; i <= 5; ++i) server_.append("INBOX", message("ann@example.org", "bob@example.net", "m" + std::to_string(i)));
  // With a batch of 2, the five unread messages take three fetches (2, 2, 1), so the walk crosses
  // batch boundaries.
  options_.fetchBatch = 2;  // several fetches for one walk
  auto unread = inbox()->Items()->Restrict("[UnRead] = true");
  ASSERT_EQ(unread->Count(), 5);
  for (auto& item : itemsOf(*unread)) {
    auto mail = asMail(item);
    EXPECT_EQ(mail->SenderEmailAddress(), "ann@example.org");
    EXPECT_EQ(mail->Body(), "Hello.\r\n");
    EXPECT_TRUE(mail->UnRead());
  }
  // If fetching headers or bodies set \Seen on the server, this count would fall below 5.
  EXPECT_EQ(unseenOnServer("INBOX").size(), 5u) << "fetching marked mail read";

  auto first = asMail(unread->At(1));
  first->SetUnRead(false);
  // SetUnRead alone leaves the server as it was; only Save sends the flag, so the count goes 5,
  // then 5, then 4.
  EXPECT_EQ(unseenOnServer("INBOX").size(), 5u) << "unsaved change reached the server";
  first->Save();
  EXPECT_EQ(unseenOnServer("INBOX").size(), 4u);
  // The store's own filter agrees with the server after the save: exactly one message is now read.
  EXPECT_EQ(inbox()->Items()->Restrict("[UnRead] = false")->Count(), 1);
}

TEST_F(ImapStoreTest, FoldersMapOntoTheServersFoldersAndSpecialUse) {
  auto quarantined = inbox()->AddFolder("Quarantined");
  EXPECT_EQ(quarantined->Name(), "Quarantined");
  // The lookup ignores case: "QUARANTINED" finds the folder that was made as "Quarantined", with
  // the same EntryID.
  EXPECT_EQ(inbox()->Subfolder("QUARANTINED")->EntryID(), quarantined->EntryID());
  EXPECT_EQ(folder(olFolderDeletedItems)->Name(), "Deleted Items");
  EXPECT_EQ(folder(olFolderSentMail)->Name(), "Sent Items");
  EXPECT_EQ(folder(olFolderOutbox)->Name(), "Outbox");
  // A name that already exists is refused with an Error rather than returning the existing folder.
  EXPECT_THROW(inbox()->AddFolder("Quarantined"), Error);
  EXPECT_THROW(inbox()->AddFolder("a.b"), Error) << "the hierarchy delimiter in a name";
  // A default folder the IMAP store does not map, such as Contacts, throws instead of being
  // created.
  EXPECT_THROW(folder(olFolderContacts), Error);
  // Trash and Sent are the folders the server marks \Trash and \Sent.
  EXPECT_EQ(namesOnServer(server_), (std::vector<std::string>{"INBOX", "INBOX.Quarantined", "Outbox", "Sent", "Trash"}));
  // Only Quarantined is a child of INBOX; Outbox, Sent and Trash sit at the top level of the
  // server's list.
  EXPECT_EQ(inbox()->Subfolders().size(), 1u);
}

TEST_F(ImapStoreTest, AMovedMessageKeepsItsStampsUnderItsNewUid) {
  server_.append("INBOX", message("ann@example.org", "bob@example.net", "held", "<held@example.org>"));
  auto quarantined = inbox()->AddFolder("Quarantined");
  auto item = asMail(inbox()->Items()->At(1));
  auto oldId = item->EntryID();
  item->AddUserProperty("TG Action")->SetValue("quarantined");
  // A fixed time point, checked again below after the store is reopened.
  item->SetExpiryTime(TimePoint(1700000000s));
  item->Save();
  auto moved = asMail(item->Move(*quarantined));
  // The EntryID begins with the folder path and a slash, so the new UID in the target folder gives
  // a different ID.
  EXPECT_NE(moved->EntryID(), oldId);
  EXPECT_EQ(moved->EntryID().rfind("INBOX.Quarantined/", 0), 0u) << moved->EntryID();
  // A stamp added after the move is saved against the new EntryID, next to the ones carried over
  // from the old one.
  moved->AddUserProperty("Challenge")->SetValue("PUMPKIN");
  moved->Save();
  EXPECT_EQ(inbox()->Items()->Count(), 0);

  // A second store over the same side file must find the stamps saved before the move and the one
  // added after it.
  auto again = reopened();
  auto held = asMail(again->defaultFolder(olFolderInbox)->Subfolder("Quarantined")->Items()->At(1));
  EXPECT_EQ(held->EntryID(), moved->EntryID());
  EXPECT_EQ(held->FindUserProperty("TG Action")->Value(), "quarantined");
  EXPECT_EQ(held->FindUserProperty("Challenge")->Value(), "PUMPKIN");
  EXPECT_EQ(held->ExpiryTime(), TimePoint(1700000000s));
}

// A server killed in the middle of a move may have made the copy and not
// yet removed the original (Dovecot copies, then expunges). The next run's
// move of the message must finish that one rather than make a second copy;
// a message that only shares the Message-ID is another message.
TEST_F(ImapStoreTest, AMoveCutOffAfterItsCopyIsFinishedWithoutASecondCopy) {
  namespace fs = std::filesystem;
  inbox()->AddFolder("Quarantined");
  // Dovecot makes the folder's files with its first message.
  server_.append("INBOX.Quarantined", message("ann@example.org", "bob@example.net", "held before"));
  // Returns the first mail in the folder with this subject, or null. Each case uses its Message-ID
  // as the subject, so the two cases never find each other's message.
  auto withSubject = [&](MailFolder& folder, const std::string& subject) -> std::shared_ptr<MailItem> {
    for (auto& mail : mailIn(folder))
      if (mail->Subject() == subject) return mail;
    return nullptr;
  };
  // Counts by Message-ID over a separate connection, so a copy left by the move and an unrelated
  // message with the same ID both count.
  auto heldWith = [&](const std::string& messageId) {
    ImapConnection other(server_.account());
    other.select("INBOX.Quarantined");
    return other.searchHeader("Message-ID", messageId).size();
  };
  struct Case {
    const char* messageId;
    bool copyLeftByTheCutOffMove;  // else another message with the same Message-ID is there
    std::size_t heldAfterwards;
  };
  // "<cut@x>": the copy is there already, so the move only removes the original and one message
  // stays held. "<reused@x>": the held message is another one, so the move must append and two are
  // held.
  for (auto [messageId, copyLeft, heldAfterwards] : {Case{"<cut@x>", true, 1}, Case{"<reused@x>", false, 2}}) {
    SCOPED_TRACE(messageId);
    server_.append("INBOX", message("ann@example.org", "bob@example.net", messageId, messageId));
    auto item = withSubject(*inbox(), messageId);
    ASSERT_NE(item, nullptr);
    item->AddUserProperty("TG Action")->SetValue("arrived");
    item->Save();
    if (copyLeft) {
      // What the cut-off move left: the same file in the target folder.
      auto target = server_.maildir() / ".INBOX.Quarantined" / "cur";
      // Finds the Inbox file that holds this Message-ID and hard-links it into the target's cur
      // directory, so the target gets the same message without an IMAP command.
      for (auto& entry : fs::directory_iterator(server_.maildir() / "cur")) {
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(messageId) != std::string::npos)
          fs::create_hard_link(entry.path(), target / entry.path().filename());
      }
    } else {
      server_.append("INBOX.Quarantined", message("eve@example.com", "bob@example.net", "other", messageId));
    }

    // Both branches leave exactly one message with this ID in the target before the next run. The
    // only difference is whether it is the copy of this same message.
    ASSERT_EQ(heldWith(messageId), 1u) << "the server does not see the message in the target folder";
    auto again = reopened();  // the next run
    auto inboxAgain = again->defaultFolder(olFolderInbox);
    auto original = withSubject(*inboxAgain, messageId);
    ASSERT_NE(original, nullptr);
    // The TG Action stamp saved in the first run has to reach the moved message through the side
    // file in both cases.
    auto moved = asMail(original->Move(*inboxAgain->Subfolder("Quarantined")));
    EXPECT_EQ(moved->FindUserProperty("TG Action")->Value(), "arrived");
    // Either way the original must be gone from the Inbox after the move.
    EXPECT_EQ(withSubject(*inboxAgain, messageId), nullptr);
    EXPECT_EQ(heldWith(messageId), heldAfterwards);
  }
}

TEST_F(ImapStoreTest, DeleteGoesToTrashAndFromThereIsExpunged) {
  server_.append("INBOX", message("ann@example.org", "bob@example.net", "junk"));
  // A first Delete moves the message to Deleted Items. A Delete from there expunges it, so in the
  // end neither folder holds it.
  asMail(inbox()->Items()->At(1))->Delete();
  auto trash = folder(olFolderDeletedItems);
  EXPECT_EQ(subjectsIn(*trash), (std::vector<std::string>{"junk"}));
  asMail(trash->Items()->At(1))->Delete();
  EXPECT_TRUE(subjectsIn(*trash).empty());
  EXPECT_TRUE(subjectsIn(*inbox()).empty());
}

TEST_F(ImapStoreTest, ARenumberedFolderKeepsTheStampsOfMessagesFoundByMessageId) {
  auto quarantined = inbox()->AddFolder("Quarantined");
  for (auto id : {"a", "b"}) {
    server_.append("INBOX.Quarantined", message("ann@example.org", "bob@example.net", id, std::string("<") + id + "@x>"));
  }
  for (auto& mail : mailIn(*quarantined)) {
    mail->AddUserProperty("TG Action")->SetValue("held " + mail->Subject());
    mail->Save();
  }
  // The server renumbers the folder (here: it is made anew); "a" comes back, "b" does not.
  store_.reset();
  server_.remove("INBOX.Quarantined");
  server_.create("INBOX.Quarantined");
  server_.append("INBOX.Quarantined", message("ann@example.org", "bob@example.net", "a", "<a@x>"));
  server_.append("INBOX.Quarantined", message("ann@example.org", "bob@example.net", "c", "<c@x>"));

  // "a" is matched again by its Message-ID and keeps "held a". "c" is new and has no stamp. "b" is
  // gone, which the log reports as 1 of 2 stamped messages found.
  auto items = mailIn(*inbox()->Subfolder("Quarantined"));
  ASSERT_EQ(items.size(), 2u);
  ASSERT_NE(items[0]->FindUserProperty("TG Action"), nullptr);
  EXPECT_EQ(items[0]->FindUserProperty("TG Action")->Value(), "held a");
  EXPECT_EQ(items[1]->FindUserProperty("TG Action"), nullptr);
  ASSERT_FALSE(logged_.empty());
  EXPECT_NE(logged_.back().find("1 of 2 stamped messages"), std::string::npos) << logged_.back();
}

TEST_F(ImapStoreTest, AFolderDeletedOnTheServerFailsVisiblyAndCanBeMadeAgain) {
  auto quarantined = inbox()->AddFolder("Quarantined");
  server_.remove("INBOX.Quarantined");
  // After the folder is removed on the server, its Items and a Subfolder lookup throw rather than
  // appearing empty.
  EXPECT_THROW(quarantined->Items(), Error);
  EXPECT_THROW(inbox()->Subfolder("Quarantined"), Error);
  // AddFolder makes the folder again on the server, and it starts out empty.
  auto again = inbox()->AddFolder("Quarantined");
  EXPECT_EQ(again->Items()->Count(), 0);
}

// A new item filed in a folder is appended there, and its handle and
// properties follow it to the message the server made.
TEST_F(ImapStoreTest, MovingANewItemAppendsItAndBindsTheHandleToTheNewMessage) {
  auto drafts = inbox()->AddFolder("Drafts");
  auto mail = asMail(app()->CreateItem(olMailItem));
  mail->SetTo("carol@example.com");
  mail->SetSubject("kept for later");
  mail->SetBody("Hi.");
  mail->AddUserProperty("TG Action")->SetValue("draft");
  // Moving a never-saved item appends it to the folder. The returned handle and the original one
  // both point at the message the server made.
  auto filed = asMail(mail->Move(*drafts));
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->EntryID().rfind("INBOX.Drafts/", 0), 0u) << filed->EntryID();
  EXPECT_EQ(mail->EntryID(), filed->EntryID()) << "the old handle follows";
  EXPECT_EQ(filed->Subject(), "kept for later");
  EXPECT_EQ(subjectsIn(*drafts), std::vector<std::string>{"kept for later"});

  auto again = reopened();
  auto stored = asMail(again->defaultFolder(olFolderInbox)->Subfolder("Drafts")->Items()->At(1));
  EXPECT_EQ(stored->EntryID(), filed->EntryID());
  EXPECT_EQ(stored->FindUserProperty("TG Action")->Value(), "draft");
  EXPECT_EQ(stored->To(), "carol@example.com");
}

TEST_F(ImapStoreTest, SentMailIsQueuedInTheOutboxThenFiledInSent) {
  maildir::testing::SmtpReceiver receiver({});
  options_.transport = {.kind = store_common::TransportOptions::Kind::Smtp,
                        .url = receiver.url(),
                        .requireTls = false};
  auto mail = app()->CreateItem(olMailItem);
  mail->SetTo("carol@example.com");
  mail->SetSubject("hello");
  mail->SetBody("Hi.");
  mail->Send();
  // Delivered from the loop, once the sending handler is through.
  EXPECT_TRUE(receiver.received().empty());
  EXPECT_EQ(subjectsIn(*folder(olFolderOutbox)), (std::vector<std::string>{"hello"}));
  loop_.processPending();
  ASSERT_EQ(receiver.received().size(), 1u);
  EXPECT_EQ(subjectsIn(*folder(olFolderSentMail)), (std::vector<std::string>{"hello"}));
  EXPECT_TRUE(subjectsIn(*folder(olFolderOutbox)).empty());
}

TEST_F(ImapStoreTest, MailThatCannotBeSentWaitsInTheOutboxForDeliverNow) {
  auto mail = app()->CreateItem(olMailItem);
  mail->SetTo("carol@example.com");
  mail->SetSubject("queued");
  mail->Send();
  loop_.processPending();
  EXPECT_EQ(subjectsIn(*folder(olFolderOutbox)), (std::vector<std::string>{"queued"}));
  ASSERT_FALSE(logged_.empty());
  // With no transport configured, delivery leaves the mail in the Outbox and logs "no mail
  // transport".
  EXPECT_NE(logged_.back().find("no mail transport"), std::string::npos);

  maildir::testing::SmtpReceiver receiver({});
  options_.transport = {.kind = store_common::TransportOptions::Kind::Smtp,
                        .url = receiver.url(),
                        .requireTls = false};
  // The transport is set in options_ after the first store was made, so only the reopened store
  // has it. Its DeliverNow sends the queued mail and files it in Sent Items.
  auto later = reopened();
  later->application()->CreateMailUtilities()->DeliverNow();
  ASSERT_EQ(receiver.received().size(), 1u);
  EXPECT_NE(receiver.received()[0].data.find("Subject: queued"), std::string::npos);
  EXPECT_EQ(subjectsIn(*later->defaultFolder(olFolderSentMail)), (std::vector<std::string>{"queued"}));
}

TEST_F(ImapStoreTest, LoginFailuresNameTheAccountButNeverThePassword) {
  struct Case {
    const char* name;
    std::string password;
    mode_t mode;
    const char* expected;
  };
  // The first case fails the login itself. The second uses a password file with mode 0644, which
  // must be refused with a message that it may be read by others. Neither description may contain
  // the password.
  const Case cases[] = {
      {"wrong_password", "hunter2-wrong", 0600, "LOGIN failed on ann@127.0.0.1"},
      {"readable_by_others", "secret", 0644, "may be read by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = server_.dir() / (std::string(c.name) + ".pw");
    std::ofstream(file) << c.password << "\n";
    ::chmod(file.c_str(), c.mode);
    auto account = server_.account();
    account.passwordFile = file.string();
    try {
      ImapConnection connection(account);
      ADD_FAILURE() << "logged in";
    } catch (const Error& e) {
      EXPECT_NE(e.description().find(c.expected), std::string::npos) << e.description();
      EXPECT_EQ(e.description().find(c.password), std::string::npos) << e.description();
    }
  }
}

TEST(ImapTlsTest, ASelfSignedCertificateIsRefusedUnlessPinned) {
  // The server shows a certificate that chains to nothing known, so a connection without caFile
  // must fail with "is not trusted".
  DovecotServer server({.tls = true});
  auto account = server.account();
  try {
    ImapConnection connection(account);
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("is not trusted"), std::string::npos) << e.description();
  }
  // With caFile set to the server's own certificate, the same connection succeeds and can select
  // INBOX.
  account.caFile = server.certificate().string();
  ImapConnection pinned(account);
  EXPECT_EQ(pinned.select("INBOX") != 0, true);

  // The pinned certificate names 127.0.0.1, not "localhost".
  account.host = "localhost";
  try {
    ImapConnection connection(account);
    ADD_FAILURE() << "a certificate for another name was accepted";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("is not trusted"), std::string::npos) << e.description();
  }
}

}  // namespace
}  // namespace tollgate::platform::imap::testing
