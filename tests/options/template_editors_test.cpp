// The challenge texts manager and the two template editors.
#include "options/template_editors.h"

#include "diag/stack.h"
#include "options/options_fixture.h"

namespace tollgate {
namespace {

namespace answer = platform::answer;

// One TTGMESSAGES row as the tests compare it; the defaulted == compares all four fields.
struct Template {
  std::string title, message, subject;
  std::int64_t type;
  bool operator==(const Template&) const = default;
};

class TemplateEditorsTest : public OptionsFixture {
 protected:
  // Rows of one TYPE in ID order, so back() is the row inserted last.
  std::vector<Template> templates(int type) {
    std::vector<Template> out;
    auto rs = db().Execute("SELECT * FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID", {type});
    for (; !rs->Eof(); rs->MoveNext())
      out.push_back({rs->Field("TITLE").toText(), rs->Field("MESSAGE").toText(), rs->Field("MESSAGESUBJECT").toText(),
                     rs->Field("TYPE").integer()});
    return out;
  }
  // Opens the manager on the contacts database; `script` plays the user.
  void openManager(std::function<void(dlgChallenges&)> script) {
    // The script is registered before Show(true), since the modal show runs it while the manager
    // is open.
    onModal<dlgChallenges>("dlgChallenges", std::move(script));
    // The manager opens the database from this path, and a missing file brings up "Database path
    // not found".
    manager.strDatabasePath = tg.prop_DatabasePath;
    manager.Show(true);
  }
  // The manager is a member, so activeLO and activeHI can be set before it opens and read after it
  // closes.
  dlgChallenges manager{tg};
};

TEST_F(TemplateEditorsTest, ChallengeEditorChecksInOrder) {
  const std::string block = kCodewordBlock;
  struct Case {
    std::string subject, title, body;
    bool picture;
    std::string refusal;  // empty: accepted
  };
  // The cases follow the order of OK's checks: empty subject, a subject without the upper-case
  // word CODEWORD, title, message, then the codeword block. A picture challenge needs no block.
  const std::vector<Case> cases{
      {"", "", "", false, "Message subject line cannot be empty"},
      {"Reply with codeword", "", "", false, "Message subject line doesn't contain the word CODEWORD"},
      {"Reply with CODEWORD", "", "", false, "Title cannot be empty"},
      {"Reply with CODEWORD", "Mine", "", false, "Message cannot be empty"},
      {"Reply with CODEWORD", "Mine", "Reply with #tg_codeword# please", false,
       "No properly formatted codeword found."},
      {"Reply with CODEWORD", "Mine", "Reply with #tg_codeword# please", true, ""},
      {"Reply with CODEWORD", "Mine", "Reply:" + block + "Thanks", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.empty() ? "accepted" : c.refusal);
    ui->clear();
    dlgChallengeEditor editor(*ui);
    editor.Load();
    editor.txtMessageSubject.setText(c.subject);
    editor.txtTitle.setText(c.title);
    editor.txtMessage.setText(c.body);
    editor.isPictureChallenge = c.picture;
    editor.Show(false);
    if (!c.refusal.empty()) ui->expectBox(answer::kOk, c.refusal);
    editor.OKButton.click();
    EXPECT_EQ(editor.exitOK, c.refusal.empty());
    EXPECT_EQ(editor.isVisible(), !c.refusal.empty());
    if (!c.refusal.empty()) {
      // Each refusal box carries the title "Tollgate".
      EXPECT_EQ(ui->boxes().at(0).title, "Tollgate");
    }
  }
}

TEST_F(TemplateEditorsTest, KeywordsGoInAtTheCaretAndTheSubjectStaysBelow250Characters) {
  dlgChallengeEditor editor(*ui);
  editor.Load();
  // Focusing the subject shows its rule in txtKeyword, and choosing a keyword replaces that text.
  editor.setFocus(editor.txtMessageSubject);
  EXPECT_EQ(editor.txtKeyword.text, "The challenge email subject line must include the word CODEWORD.");
  editor.lstKeywords.setListIndex(4);
  EXPECT_EQ(editor.txtKeyword.text,
            "Insert 'blank_line/codeword/blank_line' into challenge email - REQUIRED for low security messages.");

  editor.txtMessage.setText("Hello XX bye");
  // The selection covers "XX", which Insert replaces with the block.
  editor.txtMessage.selStart = 6;
  editor.txtMessage.selLength = 2;
  editor.btnInsert.click();
  EXPECT_EQ(editor.txtMessage.text, "Hello " + std::string(kCodewordBlock) + " bye");

  editor.lstKeywords.setListIndex(0);  // "#email_subject#", 15 characters
  // 15 + 234 = 249 characters, so the insert succeeds. With 235 the result would reach 250, so it
  // is refused and the text is left as it was.
  editor.txtMessageSubject.setText(std::string(234, 's'));
  editor.txtMessageSubject.selStart = 0;
  editor.btnInsertSubject.click();
  EXPECT_EQ(editor.txtMessageSubject.text, "#email_subject#" + std::string(234, 's'));
  editor.txtMessageSubject.setText(std::string(235, 's'));
  ui->expectBox(answer::kOk, "Can't do! Message subject line must be less then 250 characters long");
  editor.btnInsertSubject.click();
  EXPECT_EQ(editor.txtMessageSubject.text, std::string(235, 's'));
}

TEST_F(TemplateEditorsTest, ListsFollowIdOrderWithTheActiveLinesSelected) {
  // Adds a second text template, which activeLO 1 then selects.
  db().Execute("INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES ('Short', 'x', 0)");
  manager.activeLO = 1;
  manager.activeHI = 5;  // past the last picture template
  openManager([&](dlgChallenges& m) {
    ASSERT_EQ(m.lstContacts(0).listCount(), 2);
    EXPECT_EQ(m.lstContacts(0).items[1].text, "Short");
    EXPECT_EQ(m.lstContacts(0).listIndex, 1);
    // An activeHI past the end of the list selects nothing.
    EXPECT_EQ(m.lstContacts(1).listIndex, -1);
    EXPECT_TRUE(m.btnEdit.enabled);
    m.Form_KeyDown(9, 2);  // Ctrl+Tab
    EXPECT_EQ(m.tabCtrl.selectedItem, 2);
    EXPECT_TRUE(m.frmPage(1).visible);
    EXPECT_FALSE(m.btnEdit.enabled) << "no picture template is selected";
    EXPECT_FALSE(m.btnRemove.enabled);
    m.cmdOK.click();
  });
  // OK leaves activeHI at 5 when no picture line was chosen.
  EXPECT_EQ(manager.activeHI, 5);
}

TEST_F(TemplateEditorsTest, ANewTemplateIsStoredAsTypedAndBecomesActive) {
  openManager([&](dlgChallenges& m) {
    // A new template opens with the default subject.
    onModal<dlgChallengeEditor>("dlgChallengeEditor", [](dlgChallengeEditor& e) {
      EXPECT_EQ(e.txtMessageSubject.text, "TG![ #email_sname# ]-CODEWORD");
      e.txtTitle.setText("Ann's 'own' text");
      e.txtMessage.setText("Please reply." + std::string(kCodewordBlock));
      e.OKButton.click();
    });
    m.btnNew.click();
    // The new template becomes the active line at once.
    EXPECT_EQ(m.lstContacts(0).listIndex, 1);
    EXPECT_EQ(m.lstContacts(0).items[1].text, "Ann's 'own' text");

    // Strip item 2 is the picture page.
    m.tabCtrl.select(2);
    onModal<dlgChallengeEditor>("dlgChallengeEditor", [](dlgChallengeEditor& e) {
      e.txtTitle.setText("Picture, no block");
      e.txtMessage.setText("See the picture.");
      e.OKButton.click();
    });
    m.btnNew.click();
    m.cmdOK.click();
  });
  // Both active indices point at the new rows, each added after one existing row.
  EXPECT_EQ(manager.activeLO, 1);
  EXPECT_EQ(manager.activeHI, 1);
  EXPECT_EQ(templates(0).back(), (Template{"Ann's 'own' text", "Please reply." + std::string(kCodewordBlock),
                                           "TG![ #email_sname# ]-CODEWORD", 0}));
  // The picture template was accepted without a codeword block.
  EXPECT_EQ(templates(1).back().title, "Picture, no block");
}

TEST_F(TemplateEditorsTest, EditWritesTheRowBackAndRemoveAsksFirst) {
  db().Execute("INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES ('No subject', 'Pic', 1)");
  openManager([&](dlgChallenges& m) {
    m.tabCtrl.select(2);
    onModal<dlgChallengeEditor>("dlgChallengeEditor", [](dlgChallengeEditor& e) {
      EXPECT_EQ(e.txtMessageSubject.text, "TG![ #email_sname# ]-CODEWORD") << "a missing subject shows the default";
      EXPECT_TRUE(e.isPictureChallenge);
      e.txtTitle.setText("Renamed");
      e.OKButton.click();
    });
    m.lstContacts(1).dblClick(1);

    // Answering No keeps the row; the second click, answered Yes, removes it.
    ui->expectBox(answer::kNo, "Remove [ Renamed ] challenge message?");
    m.btnRemove.click();
    ui->expectBox(answer::kYes, "Remove [ Renamed ] challenge message?");
    m.btnRemove.click();
    EXPECT_EQ(m.lstContacts(1).listCount(), 1);
    EXPECT_EQ(m.lstContacts(1).listIndex, -1) << "the active line was the one removed";
    EXPECT_FALSE(m.btnEdit.enabled) << "nothing left selected to edit";
    EXPECT_FALSE(m.btnRemove.enabled);
    m.cmdOK.click();
  });
  // Only the earlier picture row remains.
  ASSERT_EQ(templates(1).size(), 1u);
  EXPECT_NE(templates(1)[0].title, "Renamed");
}

TEST_F(TemplateEditorsTest, AMissingDatabaseIsReported) {
  ui->expectBox(answer::kOk, "Database path not found");
  onModal<dlgChallenges>("dlgChallenges", [](dlgChallenges& m) {
    EXPECT_EQ(m.lstContacts(0).listCount(), 0);
    m.cmdOK.click();
  });
  manager.strDatabasePath = (dir / "gone.db").string();
  manager.Show(true);
}

// A handler's failure is the common report: no function code after the
// number, and the caller's frame is dropped from the trace stack.
TEST_F(TemplateEditorsTest, AFailingHandlerShowsTheCommonReportAndPopsItsFrame) {
  ui->expectBox(answer::kOk, "Database path not found");
  // After the missing path is reported, New fails in its handler, and the common report follows.
  ui->expectBox(answer::kOk, "Error [91] Description [ No connection to the database ");
  tg.oStack().Push("caller>");
  onModal<dlgChallenges>("dlgChallenges", [](dlgChallenges& m) {
    m.btnNew.click();
    m.cmdOK.click();
  });
  manager.strDatabasePath = (dir / "gone.db").string();
  manager.Show(true);
  ASSERT_EQ(ui->boxes().size(), 2u);
  // The trace lists the pushed caller frame, which the failing handler then pops.
  EXPECT_NE(ui->boxes()[1].text.find(" ]\r\nTrace \r\n1caller>"), std::string::npos) << ui->boxes()[1].text;
  EXPECT_EQ(tg.oStack().Count(), 0);
}

}  // namespace
}  // namespace tollgate
