// Folders, the order and filtering of items, and what Save, Move and Delete
// do to the files of a real Maildir.
#include <unistd.h>

#include "maildir_fixture.h"
#include "platform/error.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_files.h"
#include "platform/memory/memory_store.h"
#include "platform/store_common/side_store.h"

namespace tollgate::platform::maildir::testing {

using namespace tollgate::platform::store_common;
namespace {

using namespace std::chrono_literals;

// Each default folder maps to a Maildir++ directory, with the Inbox at the root itself, and asking
// for a folder creates its directory.
TEST_F(MaildirTest, DefaultFoldersAreMaildirPlusPlusFoldersMadeOnDemand) {
  struct Case {
    int folder;
    const char* name;
    const char* dir;
  } cases[] = {{olFolderInbox, "Inbox", ""},
               {olFolderDeletedItems, "Deleted Items", ".Trash"},
               {olFolderOutbox, "Outbox", ".Outbox"},
               {olFolderSentMail, "Sent Items", ".Sent"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = app()->GetNamespace("MAPI")->GetDefaultFolder(c.folder);
    EXPECT_EQ(folder->Name(), c.name);
    EXPECT_TRUE(isMaildir(root_ / c.dir));
    // The namespace and the store return the same folder for each number.
    EXPECT_EQ(folder->EntryID(), store().defaultFolder(c.folder)->EntryID());
  }
  // The default folders are dot directories too, but they are not listed among the Inbox's
  // subfolders.
  EXPECT_TRUE(inbox()->Subfolders().empty()) << "the default folders are not the Inbox's subfolders";
  // Numbers that name no default folder throw kInvalidProcedureCall.
  for (int unknown : {0, 16, 99}) {
    try {
      folder(unknown);
      ADD_FAILURE() << "folder " << unknown;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errors::kInvalidProcedureCall);
    }
  }
  // The contacts folder exists only when options_.contacts is set.
  EXPECT_THROW(folder(olFolderContacts), Error) << "no contacts folder is set";
  // Only the "MAPI" namespace is accepted.
  EXPECT_THROW(app()->GetNamespace("IMAP"), Error);
}

TEST_F(MaildirTest, SubfoldersAreFoundByNameIgnoringCaseAndAddedOnce) {
  auto quarantined = inbox()->AddFolder("Quarantined");
  inbox()->AddFolder("Prescreened");
  EXPECT_TRUE(isMaildir(root_ / ".Quarantined"));
  // A new folder becomes a dot directory marked with a maildirfolder file.
  EXPECT_TRUE(std::filesystem::exists(root_ / ".Quarantined" / "maildirfolder"));
  quarantined->AddFolder("Old");
  // Nesting joins names with dots, so Old under Quarantined is ".Quarantined.Old".
  EXPECT_TRUE(isMaildir(root_ / ".Quarantined.Old"));

  EXPECT_EQ(inbox()->Subfolder("quarantined")->EntryID(), quarantined->EntryID());
  EXPECT_NE(quarantined->EntryID(), inbox()->EntryID());
  EXPECT_EQ(inbox()->Subfolder("QUARANTINED")->Subfolder("old")->Name(), "Old");
  std::vector<std::string> names;
  for (auto& folder : inbox()->Subfolders()) names.push_back(folder->Name());
  // Subfolders are sorted by name, so Prescreened comes first although it was added second.
  EXPECT_EQ(names, (std::vector<std::string>{"Prescreened", "Quarantined"}));
  folder(olFolderDeletedItems);
  // Opening Deleted Items creates .Trash, yet the Inbox still lists two subfolders.
  EXPECT_EQ(inbox()->Subfolders().size(), 2u) << "Deleted Items is no subfolder of the Inbox";

  // Rejected names: a duplicate ignoring case, the empty name, names with '.' or '/', and "Trash",
  // which would clash with the Deleted Items directory.
  for (const char* bad : {"quarantined", "", "a.b", "a/b", "Trash"}) {
    EXPECT_THROW(inbox()->AddFolder(bad), Error) << bad;
  }
  try {
    // A missing subfolder throws an error that names it.
    inbox()->Subfolder("Nope");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("Nope"), std::string::npos);
  }
}

TEST_F(MaildirTest, ItemsComeOldestDeliveryFirst) {
  // Order comes from the file names: first the seconds, then the M number compared as a number, so
  // M9 sorts before M10. Files in new/ and cur/ are merged into one order.
  deliver(message("a@x.org", "b@x.org", "fourth"), "1700000300.M5P1.host");
  deliver(message("a@x.org", "b@x.org", "first"), "1700000100.M9P1.host");
  deliver(message("a@x.org", "b@x.org", "second"), "1700000100.M10P1.host");
  place(message("a@x.org", "b@x.org", "third"), "1700000200.M1P1.host", "S");
  std::vector<std::string> subjects;
  for (auto& item : mailIn(*inbox())) subjects.push_back(item->Subject());
  EXPECT_EQ(subjects, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST_F(MaildirTest, UnreadFilterReadsOnlyFileNames) {
  // Links to nowhere: any attempt to read them would fail.
  std::filesystem::create_symlink(temp_.path() / "missing", root_ / "new" / "1.M1P1.h");
  std::filesystem::create_symlink(temp_.path() / "missing", root_ / "cur" / "2.M1P1.h:2,F");
  std::filesystem::create_symlink(temp_.path() / "missing", root_ / "cur" / "3.M1P1.h:2,RS");
  std::filesystem::create_symlink(temp_.path() / "missing", root_ / "cur" / "4.M1P1.h:2,");
  auto unread = inbox()->Items()->Restrict("[UnRead] = true");
  ASSERT_EQ(unread->Count(), 3);
  EXPECT_EQ(inbox()->Items()->Restrict("[UnRead] = false")->Count(), 1);
  // Reading the Subject has to open the file, which fails on a dangling link.
  EXPECT_THROW(asMail(unread->At(1))->Subject(), Error);
  // A Subject filter throws here, while UnRead filters work without opening any file.
  EXPECT_THROW(inbox()->Items()->Restrict("[Subject] = 'x'"), Error);
}

TEST_F(MaildirTest, TextFiltersCompareParsedValuesIgnoringCase) {
  // The encoded-word sender decodes to "Ann Lée", which the upper-case filter in case one matches.
  deliver(message("=?UTF-8?Q?Ann_L=C3=A9e?= <ann@example.org>", "Bob Stone <bob@example.net>", "one"), "1.M1P1.h");
  deliver(message("ann@example.org", "bob@example.net", "two"), "2.M1P1.h");
  deliver(message("O'Brien <ob@example.org>", "bob@example.net, carol@example.com", "three"), "3.M1P1.h");
  struct Case {
    const char* filter;
    std::vector<std::string> want;
  } cases[] = {
      {"[SenderName] = 'ANN L\u00e9E'", {"one"}},
      {"[SenderName] = 'ann@example.org'", {"two"}},
      {"[SenderName] = 'O''Brien'", {"three"}},
      {"[SenderName] = 'Ann'", {}},
      {"[To] = 'bob stone'", {"one"}},
      {"[To] = 'BOB@example.net'", {"two"}},
      {"[To] = 'bob@example.net; carol@example.com'", {"three"}},
      {"[To] = 'carol@example.com'", {}},
  };
  for (auto& c : cases) {
    std::vector<std::string> got;
    for (auto& item : itemsOf(*inbox()->Items()->Restrict(c.filter))) got.push_back(asMail(item)->Subject());
    EXPECT_EQ(got, c.want) << c.filter;
  }
}

TEST_F(MaildirTest, UnreadChangesRenameTheFileOnSaveKeepingOtherFlags) {
  deliver(fixture("plain.eml"), "1.M1P1.h");
  place(fixture("plain.eml"), "2.M1P1.h", "FR");
  place(fixture("plain.eml"), "3.M1P1.h", "RS");
  auto items = mailIn(*inbox());
  // The file from new/ and the FR file gain S, and the RS file loses it.
  items[0]->SetUnRead(false);
  items[1]->SetUnRead(false);
  items[2]->SetUnRead(true);
  EXPECT_FALSE(items[0]->Saved());
  // Nothing is renamed before Save.
  EXPECT_EQ(filesIn(root_, "new"), (std::vector<std::string>{"1.M1P1.h"})) << "nothing on disk before Save";
  // Restrict sees the unsaved flags, so only the third item counts as unread.
  EXPECT_EQ(inbox()->Items()->Restrict("[UnRead] = true")->Count(), 1) << "unsaved changes count, as in memory";
  for (auto& item : items) item->Save();
  EXPECT_TRUE(items[0]->Saved());
  EXPECT_TRUE(filesIn(root_, "new").empty());
  // After Save, the new/ file moves to cur/ with ":2,S". Flags stay in letter order, FR becomes
  // FRS, and R is kept.
  EXPECT_EQ(filesIn(root_, "cur"), (std::vector<std::string>{"1.M1P1.h:2,S", "2.M1P1.h:2,FRS", "3.M1P1.h:2,R"}));
  // The EntryID is the name without the flag suffix, so it stays the same across renames.
  EXPECT_EQ(items[0]->EntryID(), "1.M1P1.h");
  EXPECT_FALSE(items[0]->UnRead());
  EXPECT_EQ(readFile(root_ / "cur" / "1.M1P1.h:2,S"), fixture("plain.eml"));
}

TEST_F(MaildirTest, StoredPropertiesSurviveMovesAndReopeningWhileTheFileStaysAsItWas) {
  deliver(fixture("plain.eml"), "1.M1P1.h");
  inbox()->AddFolder("Quarantined");
  // The extra nanoseconds check that the expiry time keeps its full precision when stored.
  auto expiry = TimePoint(1700000000s) + 123456789ns;
  {
    auto item = onlyMailIn(*inbox());
    item->AddUserProperty("TG Action")->SetValue("quarantined");
    item->AddUserProperty("Challenge")->SetValue("PUT_CODEWORDS");
    item->SetExpiryTime(expiry);
    item->SetNoAging(true);
    // Setting the subject to its current value still leaves the item unsaved.
    item->SetSubject(item->Subject());
    EXPECT_FALSE(item->Saved());
    // User property names are unique ignoring case.
    EXPECT_THROW(item->AddUserProperty("tg action"), Error);
  }
  // Resetting the store drops the unsaved changes held in memory.
  store_.reset();
  EXPECT_EQ(onlyMailIn(*inbox())->UserPropertyCount(), 0) << "unsaved changes never reach the disk";

  auto item = onlyMailIn(*inbox());
  item->AddUserProperty("TG Action")->SetValue("quarantined");
  item->AddUserProperty("Challenge")->SetValue("PUT_CODEWORDS");
  item->SetExpiryTime(expiry);
  item->SetNoAging(true);
  item->SetSubject("Changed");
  item->Save();
  EXPECT_TRUE(item->Saved());
  auto moved = asMail(item->Move(*inbox()->Subfolder("Quarantined")));
  EXPECT_EQ(moved->EntryID(), "1.M1P1.h");
  // Move keeps the EntryID, and the file lands in the target's cur/ with no flags, so it is still
  // unread.
  EXPECT_EQ(filesIn(root_ / ".Quarantined", "cur"), (std::vector<std::string>{"1.M1P1.h:2,"}));

  store_.reset();
  auto reopened = onlyMailIn(*inbox()->Subfolder("Quarantined"));
  // User properties keep the order they were added in, counted from 1.
  ASSERT_EQ(reopened->UserPropertyCount(), 2);
  EXPECT_EQ(reopened->UserPropertyAt(1)->Name(), "TG Action");
  EXPECT_EQ(reopened->FindUserProperty("challenge")->Value(), "PUT_CODEWORDS");
  EXPECT_EQ(reopened->ExpiryTime(), expiry);
  EXPECT_TRUE(reopened->NoAging());
  EXPECT_EQ(reopened->Subject(), "Changed");
  EXPECT_TRUE(reopened->UnRead());
  // The message file is unchanged, so the new subject and properties are kept outside it.
  EXPECT_EQ(readFile(root_ / ".Quarantined" / "cur" / "1.M1P1.h:2,"), fixture("plain.eml"));

  // Removing position 1 drops "TG Action", leaving only Challenge, whose value becomes NEW.
  reopened->RemoveUserProperty(1);
  reopened->FindUserProperty("Challenge")->SetValue("NEW");
  reopened->Save();
  store_.reset();
  auto again = onlyMailIn(*inbox()->Subfolder("Quarantined"));
  ASSERT_EQ(again->UserPropertyCount(), 1);
  EXPECT_EQ(again->UserPropertyAt(1)->Value(), "NEW");
}

TEST_F(MaildirTest, HandlesOfOneMessageShareItsUnsavedChanges) {
  deliver(fixture("plain.eml"), "1.M1P1.h");
  auto first = onlyMailIn(*inbox());
  auto second = onlyMailIn(*inbox());
  // A change made through one handle shows on the other, and saving either handle saves both.
  first->AddUserProperty("TG Action")->SetValue("arrived");
  EXPECT_FALSE(second->Saved());
  EXPECT_EQ(second->FindUserProperty("TG Action")->Value(), "arrived");
  second->Save();
  EXPECT_TRUE(first->Saved());
}

TEST_F(MaildirTest, MoveRenamesIntoTheTargetAndStaleCollectionsSkipTheItem) {
  deliver(fixture("plain.eml"), "1.M1P1.h");
  auto before = inbox()->Items();
  auto trash = folder(olFolderDeletedItems);
  auto moved = asMail(before->At(1))->Move(*trash);
  EXPECT_EQ(moved->EntryID(), "1.M1P1.h");
  // The stale collection gives nullptr at the moved position and leaves the item out of its
  // filters.
  EXPECT_EQ(before->At(1), nullptr);
  EXPECT_EQ(before->Restrict("[UnRead] = true")->Count(), 0);
  EXPECT_EQ(filesIn(root_ / ".Trash", "cur"), (std::vector<std::string>{"1.M1P1.h:2,"}));

  PollEventLoop otherLoop;
  memory::MemoryStore memory(otherLoop);
  // Moving into a memory store throws, because a maildir item cannot move into another kind of
  // store.
  EXPECT_THROW(moved->Move(*memory.defaultFolder(olFolderInbox)), Error);
}

TEST_F(MaildirTest, DeleteMovesToDeletedItemsAndRemovesFromThere) {
  deliver(fixture("plain.eml"), "1.M1P1.h");
  auto item = onlyMailIn(*inbox());
  item->AddUserProperty("TG Action")->SetValue("junk");
  item->Save();
  // The first Delete moves the item to .Trash with its properties. A Delete from Deleted Items
  // removes the file, and the handle then throws.
  item->Delete();
  auto trashed = onlyMailIn(*folder(olFolderDeletedItems));
  EXPECT_EQ(trashed->FindUserProperty("TG Action")->Value(), "junk");
  trashed->Delete();
  EXPECT_EQ(folder(olFolderDeletedItems)->Items()->Count(), 0);
  EXPECT_TRUE(filesIn(root_ / ".Trash", "cur").empty());
  EXPECT_THROW(trashed->Subject(), Error);
  store_.reset();
  // The side-store record for the entry is gone too, so load gives nothing.
  EXPECT_TRUE(SqliteSideStore(root_ / "tollgate-items.sqlite").load("1.M1P1.h").empty());
}

TEST_F(MaildirTest, FailuresOnDiskLeaveTheMessageWhereItWas) {
  deliver(fixture("plain.eml"), "1.M1P1.h");
  auto target = inbox()->AddFolder("Quarantined");
  // With the target's cur/ gone the rename fails. The error names the source file, and the message
  // stays in new/.
  std::filesystem::remove_all(root_ / ".Quarantined" / "cur");
  auto item = onlyMailIn(*inbox());
  try {
    item->Move(*target);
    ADD_FAILURE() << "moved into a folder without cur/";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find((root_ / "new" / "1.M1P1.h").string()), std::string::npos) << e.description();
  }
  EXPECT_EQ(filesIn(root_, "new"), (std::vector<std::string>{"1.M1P1.h"}));

  item->AddUserProperty("TG Action")->SetValue("arrived");
  // The side store cannot be created where a directory is in its way.
  std::filesystem::create_directory(root_ / "tollgate-items.sqlite");
  try {
    item->Save();
    ADD_FAILURE() << "saved without a side store";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("tollgate-items.sqlite"), std::string::npos) << e.description();
  }
  EXPECT_FALSE(item->Saved());
  // A fresh handle shares the pending change, so its Save fails in the same way.
  EXPECT_THROW(onlyMailIn(*inbox())->Save(), Error) << "the change is still held on the item";
}

TEST_F(MaildirTest, CopyWritesAnotherFileWithItsOwnEntryId) {
  deliver(fixture("plain.eml"), "1.M1P1.h");
  auto item = onlyMailIn(*inbox());
  item->AddUserProperty("TG Action")->SetValue("arrived");
  // The copy is saved right away under a new EntryID. It takes the source's unsaved property, and
  // its file goes to cur/ while the original stays in new/.
  auto copy = item->Copy();
  EXPECT_NE(copy->EntryID(), item->EntryID());
  EXPECT_TRUE(copy->Saved());
  EXPECT_EQ(copy->FindUserProperty("TG Action")->Value(), "arrived");
  EXPECT_EQ(copy->Subject(), "Lunch on Friday?");
  EXPECT_TRUE(copy->UnRead());
  auto files = filesIn(root_, "cur");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readFile(root_ / "cur" / files[0]), fixture("plain.eml"));
  EXPECT_EQ(inbox()->Items()->Count(), 2);
}

TEST_F(MaildirTest, ADeletedComposedItemRefusesEveryCallAndLeavesNoFile) {
  // A composed item that is saved and then deleted refuses every later call. It leaves no file in
  // cur/ and creates neither .Trash nor .Outbox.
  auto item = app()->CreateItem(olMailItem);
  item->SetTo("x@example.org");
  item->Save();
  item->Delete();
  EXPECT_THROW(item->Save(), Error);
  EXPECT_THROW(item->Subject(), Error);
  EXPECT_THROW(item->Copy(), Error);
  EXPECT_THROW(item->Send(), Error);
  EXPECT_THROW(item->Delete(), Error);
  EXPECT_TRUE(filesIn(root_, "cur").empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / ".Trash")) << "a composed item never reaches Deleted Items";
  EXPECT_FALSE(std::filesystem::exists(root_ / ".Outbox"));
}

TEST_F(MaildirTest, AReceivedMessagesContentCannotBeChanged) {
  deliver(fixture("plain.eml"));
  auto item = onlyMailIn(*inbox());
  // The content and headers of a received message, and Send, all throw. The item stays saved
  // because no change is left pending.
  EXPECT_THROW(item->SetBody("x"), Error);
  EXPECT_THROW(item->SetTo("x@example.org"), Error);
  EXPECT_THROW(item->SetInternetHeader("TG_CHALLENGE", "x"), Error);
  EXPECT_THROW(item->Send(), Error);
  EXPECT_TRUE(item->Saved());
}

}  // namespace
}  // namespace tollgate::platform::maildir::testing
