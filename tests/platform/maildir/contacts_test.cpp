// The contacts folder: a tree of vCard files.
#include <sys/stat.h>

#include <functional>

#include "maildir_fixture.h"
#include "platform/error.h"
#include "platform/maildir/vcard.h"

namespace tollgate::platform::maildir::testing {
namespace {

// Each card gives its full name after unfolding and unescaping, its first email address only, and
// whether KIND marks it as a group.
TEST(VCard, ReadsNameFirstAddressAndKindOfEachCard) {
  struct Case {
    const char* label;
    const char* text;
    // Each Card is written in member order: full name, email, then the group flag.
    std::vector<Card> want;
  } cases[] = {
      {"3.0, first of two addresses",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nitem1.EMAIL;TYPE=work:ann@example.org\r\n"
       "EMAIL;TYPE=home:ann@home.example\r\nEND:VCARD\r\n",
       {{"Ann Lee", "ann@example.org", false}}},
      {"folded line, escapes",
       "BEGIN:VCARD\nVERSION:4.0\nFN:O'Brien\\, Pat\n  Junior\nEMAIL:pat@example.org\nEND:VCARD\n",
       {{"O'Brien, Pat Junior", "pat@example.org", false}}},
      {"group", "BEGIN:VCARD\nVERSION:4.0\nKIND:group\nFN:Team\nMEMBER:urn:uuid:1\nEND:VCARD\n", {{"Team", "", true}}},
      {"2.1 quoted-printable with a soft break, Latin-1",
       "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Ren=E9 Fran=\n=E7ois\n"
       "EMAIL;INTERNET:rene@example.fr\nEND:VCARD\n",
       {{"Ren\u00e9 Fran\u00e7ois", "rene@example.fr", false}}},
      {"quoted-printable parameters folded before the colon",
       "BEGIN:VCARD\nFN;ENCODING=QUOTED-\n PRINTABLE:Ren=E9 Fran=\n=E7ois\nEMAIL:rene@example.fr\nEND:VCARD\n",
       {{"Ren\u00e9 Fran\u00e7ois", "rene@example.fr", false}}},
      {"two cards, one cut off",
       "BEGIN:VCARD\nFN:A\nEMAIL:a@example.org\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEMAIL:b@example.org\nEND:VCARD\n"
       "BEGIN:VCARD\nFN:C\n",
       {{"A", "a@example.org", false}, {"B", "b@example.org", false}}},
      {"no card", "FN:stray\nnothing here\n", {}},
  };
  for (auto& c : cases) {
    // A card without END:VCARD is dropped, and text with no BEGIN:VCARD gives an empty list.
    auto got = parseCards(c.text);
    // The size is asserted before the loop so that got[i] and want[i] are both in range.
    ASSERT_EQ(got.size(), c.want.size()) << c.label;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fullName, c.want[i].fullName) << c.label;
      EXPECT_EQ(got[i].email, c.want[i].email) << c.label;
      EXPECT_EQ(got[i].group, c.want[i].group) << c.label;
    }
  }
}

TEST_F(MaildirTest, TheContactsFolderIsTheVCardTree) {
  auto contacts = temp_.path() / "contacts";
  std::filesystem::create_directories(contacts / "work");
  writeFile(contacts / "ann.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nEMAIL:ann@example.org\nEND:VCARD\n");
  // One file can hold several cards, and each becomes its own item.
  writeFile(contacts / "pair.vcf",
            "BEGIN:VCARD\nFN:\nEMAIL:nameless@example.org\nEND:VCARD\nBEGIN:VCARD\nFN:Cy\nEMAIL:cy@example.org\nEND:VCARD\n");
  // Files here that are not visible .vcf files, notes.txt and .hidden.vcf, are expected to stay
  // out of the folder.
  writeFile(contacts / "broken.vcf", "this is no card\n");
  writeFile(contacts / "notes.txt", "BEGIN:VCARD\nFN:Not a card file\nEND:VCARD\n");
  writeFile(contacts / ".hidden.vcf", "BEGIN:VCARD\nFN:Hidden\nEND:VCARD\n");
  writeFile(contacts / "work" / "team.vcf", "BEGIN:VCARD\nVERSION:4.0\nKIND:group\nFN:Team\nEND:VCARD\n");
  // The contacts path is set before any folder is asked for.
  options_.contacts = contacts;

  auto contactsFolder = app()->GetNamespace("MAPI")->GetDefaultFolder(olFolderContacts);
  EXPECT_EQ(contactsFolder->Name(), "Contacts");
  auto items = contactsFolder->Items();
  // Four items: ann.vcf, broken.vcf and the two cards of pair.vcf, in file-name order and counted
  // from 1.
  ASSERT_EQ(items->Count(), 4);
  auto ann = std::dynamic_pointer_cast<ContactItem>(items->At(1));
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->Class(), olContact);
  EXPECT_EQ(ann->Email1Address(), "ann@example.org");
  EXPECT_EQ(ann->FullName(), "Ann Lee");
  // A file with no card still takes a position, but At gives nullptr there.
  EXPECT_EQ(items->At(2), nullptr) << "broken.vcf is an item the enumeration cannot give";
  auto nameless = std::dynamic_pointer_cast<ContactItem>(items->At(3));
  EXPECT_EQ(nameless->FullName(), "");
  // Two cards from the same file still get distinct entry IDs.
  EXPECT_NE(nameless->EntryID(), items->At(4)->EntryID());
  // Contact items are read-only, so Delete throws.
  EXPECT_THROW(ann->Delete(), Error);

  auto subfolders = contactsFolder->Subfolders();
  ASSERT_EQ(subfolders.size(), 1u);
  EXPECT_EQ(subfolders[0]->Name(), "work");
  auto team = subfolders[0]->Items()->At(1);
  EXPECT_EQ(team->Class(), olDistributionList);
  // Subfolders are found by name ignoring case.
  EXPECT_EQ(contactsFolder->Subfolder("WORK")->EntryID(), subfolders[0]->EntryID());

  // Once the directory is gone, opening the folder throws, and the message names the missing path.
  std::filesystem::remove_all(contacts);
  try {
    folder(olFolderContacts);
    ADD_FAILURE() << "a missing contacts folder";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(contacts.string()), std::string::npos) << e.description();
  }
}

TEST_F(MaildirTest, LinksAndFifosInTheContactsTreeAreNotFollowed) {
  auto contacts = temp_.path() / "contacts";
  std::filesystem::create_directories(contacts / "work");
  writeFile(contacts / "work" / "ann.vcf", "BEGIN:VCARD\nFN:Ann\nEMAIL:ann@example.org\nEND:VCARD\n");
  writeFile(temp_.path() / "elsewhere.vcf", "BEGIN:VCARD\nFN:Eve\nEMAIL:eve@example.org\nEND:VCARD\n");
  // Both links lead back into the tree: "up" to the contacts folder itself and "again" to the same
  // folder by another path.
  std::filesystem::create_directory_symlink("..", contacts / "work" / "up");
  std::filesystem::create_directory_symlink(contacts, contacts / "again");
  std::filesystem::create_symlink(temp_.path() / "elsewhere.vcf", contacts / "linked.vcf");
  // Opening a FIFO for reading blocks until a writer appears, so the tree must not try to read it
  // as a card file.
  ASSERT_EQ(::mkfifo((contacts / "pipe.vcf").c_str(), 0600), 0);
  options_.contacts = contacts;

  // A walk that followed "up" or "again" would never end.
  std::function<int(MailFolder&)> cardsUnder = [&](MailFolder& folder) {
    int cards = folder.Items()->Count();
    for (auto& sub : folder.Subfolders()) cards += cardsUnder(*sub);
    return cards;
  };
  auto top = folder(olFolderContacts);
  // Only the real work directory counts; the two directory links are not subfolders.
  EXPECT_EQ(top->Subfolders().size(), 1u);
  // The top level yields no items because linked.vcf and pipe.vcf are skipped.
  EXPECT_EQ(cardsUnder(*top), 1) << "only work/ann.vcf";

  for (const char* name : {"linked.vcf", "pipe.vcf"}) {
    try {
      // Even when asked directly, readCards refuses the link and the FIFO with an Error that names
      // the file.
      readCards(contacts / name);
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_NE(e.description().find(name), std::string::npos) << e.description();
    }
  }
}

}  // namespace
}  // namespace tollgate::platform::maildir::testing
