// The options dialog played as a user would: open it, change controls, press
// its buttons and answer its boxes; then look at the settings on the main
// object, the template rows and every box shown.
#include <fstream>

#include "challenge/templates.h"
#include "diag/stack.h"
#include "options/options_fixture.h"
#include "options/template_editors.h"

namespace tollgate {
namespace {

namespace answer = platform::answer;
namespace mb = platform::mb;

using OptionsDialogTest = OptionsFixture;

TEST_F(OptionsDialogTest, OpensCleanWithTheSettingsShown) {
  tg.prop_TollgateOn = 0;
  // Both automatic and learn mode are on; Apply later saves learn mode back as 0.
  tg.prop_AutoChallenge = 1;
  tg.prop_LearnMode = 1;
  tg.prop_runPostRules = 1;
  tg.prop_delLongerThen = 33;
  tg.prop_AutoReply = 1;
  tg.prop_HelpfilePath = "/usr/share/doc/tollgate/help.html";
  openOptions([&](dlgTGOptions& d) {
    EXPECT_EQ(d.caption, " Tollgate Options");
    EXPECT_EQ(ui->helpFile(), tg.prop_HelpfilePath) << "help opens the configured file";
    EXPECT_FALSE(d.isDirty);
    EXPECT_EQ(d.ckTollgateOn.value, 0);
    EXPECT_EQ(d.ckTollgateOn.caption, "- OFF");
    EXPECT_EQ(d.eHandlingMode.selected(), 2) << "automatic wins over learn mode";
    EXPECT_EQ(d.emailIntercept.selected(), 1);
    EXPECT_EQ(d.ebDeleteLongerThen.text, "33");
    // The fixture set 14 days and "SESAME", so these values come straight from the settings.
    EXPECT_EQ(d.ebQuaranteinedExpiresIn.text, "14");
    EXPECT_EQ(d.txtCodeword.text, "SESAME");
    EXPECT_EQ(d.ckAutoReply.value, 1);
    EXPECT_EQ(d.currentTabIndex, 0);
    EXPECT_TRUE(d.tabFrame(0).visible);
    EXPECT_FALSE(d.tabFrame(1).visible);

    // Ticking the switch updates its caption at once and marks the dialog dirty.
    d.ckTollgateOn.setValue(1);
    EXPECT_EQ(d.ckTollgateOn.caption, "- ON");
    EXPECT_TRUE(d.isDirty);

    // Apply writes the controls back and clears the dirty flag, which is why the Cancel that
    // follows raises no box.
    d.cmdApply.click();
    EXPECT_FALSE(d.isDirty);
    d.cmdCancel.click();  // clean again after Apply: no prompt
    EXPECT_FALSE(d.isLoaded());
  });
  // No box was shown at all, and TearDown also checks that no scripted answer was left.
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_EQ(tg.prop_TollgateOn, 1);
  EXPECT_EQ(tg.prop_LearnMode, 0) << "saved back by the mode rule";
  EXPECT_EQ(tg.prop_AutoChallenge, 1);
}

TEST_F(OptionsDialogTest, CancelWithChangesAsksAndKeepsTheSettings) {
  openOptions([&](dlgTGOptions& d) {
    d.ckAutoReply.setValue(1);
    // Answering Cancel to the warning keeps the dialog loaded; answering OK closes it without
    // applying.
    ui->expectBox(answer::kCancel, "Changes will be lost");
    d.cmdCancel.click();
    EXPECT_TRUE(d.isLoaded()) << "Cancel in the box keeps the dialog open";
    ui->expectBox(answer::kOk, "Changes will be lost");
    d.cmdCancel.click();
    EXPECT_FALSE(d.isLoaded());
    // Closing unloads the dialog and drops its database connection.
    EXPECT_EQ(d.dbConnection, nullptr);
  });
  ASSERT_EQ(ui->boxes().size(), 2u);
  EXPECT_EQ(ui->boxes()[0].title, "Warning");
  EXPECT_EQ(ui->boxes()[0].buttons, mb::kOkCancel);
  // The change was never applied, so the setting keeps its old value.
  EXPECT_EQ(tg.prop_AutoReply, 0);
}

TEST_F(OptionsDialogTest, AStoredPictureThatIsGoneIsReportedAtOnceAndTheDialogOpensClean) {
  tg.prop_CodewordFile = (dir / "gone.png").string();
  tg.prop_SubmitCodewordAsPicture = 1;
  // The box appears while the dialog loads, before the script runs, so it must be scripted before
  // openOptions.
  ui->expectBox(answer::kOk, "is not a valid picture file.");
  openOptions([&](dlgTGOptions& d) {
    // The option comes up unticked and the dialog still counts as clean.
    EXPECT_EQ(d.ckCodewordAsPicture.value, 0);
    EXPECT_FALSE(d.isDirty);
    d.cmdApply.click();
    d.cmdOK.click();
  });
  EXPECT_EQ(ui->boxes()[0].text, "[ " + (dir / "gone.png").string() + " ] is not a valid picture file.");
  EXPECT_EQ(ui->boxes()[0].title, "Submit codeword as picture");
  // Apply writes the unticked box back, so the stored setting is cleared.
  EXPECT_EQ(tg.prop_SubmitCodewordAsPicture, 0);
}

TEST_F(OptionsDialogTest, TickingThePictureOptionChecksTheFile) {
  const std::string picture = (dir / "word.png").string();
  // The file is created so that it exists when the option is ticked later.
  std::ofstream(picture) << "png";
  openOptions([&](dlgTGOptions& d) {
    ui->expectBox(answer::kOk);
    // With no file name the tick is refused with a box and the box is set back to 0.
    d.ckCodewordAsPicture.setValue(1);  // no file name yet
    EXPECT_EQ(d.ckCodewordAsPicture.value, 0);

    // A nullopt answer plays a cancelled file dialog.
    ui->answerFileDialog(std::nullopt);
    d.btnFileBrowser.click();  // cancelled: nothing changes
    EXPECT_EQ(d.txtFileName.text, "");
    ui->answerFileDialog(picture);
    d.btnFileBrowser.click();
    EXPECT_EQ(d.txtFileName.text, picture);

    // The name now points to an existing file, so the tick stays.
    d.ckCodewordAsPicture.setValue(1);
    EXPECT_EQ(d.ckCodewordAsPicture.value, 1);
    d.cmdOK.click();
  });
  // Only the first, refused tick produced a box.
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Not a valid picture file."});
  EXPECT_EQ(tg.prop_CodewordFile, picture);
  EXPECT_EQ(tg.prop_SubmitCodewordAsPicture, 1);
}

TEST_F(OptionsDialogTest, ApplyWritesEveryControlBack) {
  openOptions([&](dlgTGOptions& d) {
    // Every listed check box is ticked, so Apply must carry each one to its own setting.
    for (CheckBox* box : {&d.ckDeleteLongerThen, &d.ckDeleteEmptyToFrom, &d.ckDeleteToAndFromEqual, &d.ckAutoApprove,
                          &d.ckAutoReply, &d.ckNoSignature, &d.ckApproveAllOnSend, &d.ckDeleteExpiredEmailsOnExit,
                          &d.ckNotifyOnApproved, &d.chkForUpgrades})
      box->setValue(1);
    // Mode 0 saves learn mode on and automatic off, and intercept option 1 sets prop_runPostRules.
    d.eHandlingMode.select(0);
    d.emailIntercept.select(1);
    d.ebQuaranteinedExpiresIn.setText("7");
    d.ebDeleteLongerThen.setText("99");
    // The codeword is stored upper-cased.
    d.txtCodeword.setText("open-Sesame");
    d.cmdApply.click();
    EXPECT_FALSE(d.isDirty);
    d.cmdOK.click();
  });
  EXPECT_TRUE(boxTexts().empty());
  for (auto setting : {tg.prop_delLonger, tg.prop_DeleteIfToOrFromEmpty, tg.prop_DeleteIfToAndFromEqual,
                       tg.prop_AutoApprovePrescreened, tg.prop_AutoReply, tg.prop_noSignature,
                       tg.prop_ApproveRecepientsOnSend, tg.prop_DeleteExpiredEmailOnExit,
                       tg.prop_NotifySenderWhenApproved, tg.prop_CheckForUpdates, tg.prop_runPostRules})
    EXPECT_EQ(setting, 1);
  EXPECT_EQ(tg.prop_LearnMode, 1);
  EXPECT_EQ(tg.prop_AutoChallenge, 0);
  EXPECT_EQ(tg.prop_QuarantineExpiresInDays, 7);
  EXPECT_EQ(tg.prop_delLongerThen, 99);
  EXPECT_EQ(tg.prop_Codeword, "OPEN-SESAME");
}

TEST_F(OptionsDialogTest, AddressLengthBelow21IsCorrectedTo21) {
  struct Case {
    std::string typed;
    int stored;
    bool corrected;
  };
  // Empty text counts as below 21 and is corrected too, while 21 and 99 pass untouched.
  for (const Case& c : {Case{"20", 21, true}, Case{"", 21, true}, Case{"21", 21, false}, Case{"99", 99, false}}) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    ui->clear();
    // Each case starts from 50, so the stored value shows what Apply wrote.
    tg.prop_delLongerThen = 50;
    openOptions([&](dlgTGOptions& d) {
      d.ebDeleteLongerThen.setText(c.typed);
      // A correction shows one box during Apply, rewrites the field to "21" and moves focus to it.
      if (c.corrected) ui->expectBox(answer::kOk);
      d.cmdApply.click();
      if (c.corrected) {
        EXPECT_EQ(d.ebDeleteLongerThen.text, "21");
        EXPECT_EQ(d.activeControl(), &d.ebDeleteLongerThen);
      }
      // The field already reads 21 when OK applies again, so no second box appears.
      d.cmdOK.click();
    });
    EXPECT_EQ(tg.prop_delLongerThen, c.stored);
    EXPECT_EQ(boxTexts(), c.corrected ? std::vector<std::string>{"Email address length must be between: 21 - 99"}
                                      : std::vector<std::string>{});
  }
}

// A failing step ends the apply: earlier steps stay applied, later ones keep
// their old values, the dialog stays dirty, and OK still closes.
TEST_F(OptionsDialogTest, AnUnconvertibleNumberEndsTheApplyAtItsStep) {
  struct Case {
    const char* what;
    std::function<void(dlgTGOptions&)> change;
    std::string message;
    bool codewordApplied;  // step 7, between the two numbers
  };
  // An empty expiry fails before the codeword step, so SESAME stays. "25abc" in the length field
  // fails after that step, so CHANGED is stored.
  const std::vector<Case> cases{
      {"empty expiry", [](dlgTGOptions& d) { d.ebQuaranteinedExpiresIn.setText(""); },
       "Error in PropertyPage_Apply.  Err# 13 and Err Description: Type mismatch", false},
      {"pasted length", [](dlgTGOptions& d) { d.ebDeleteLongerThen.setText("25abc"); },
       "Error in PropertyPage_Apply.  Err# 13 and Err Description: Type mismatch", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui->clear();
    tg.prop_Codeword = "SESAME";
    tg.prop_AutoReply = 0;
    tg.prop_delLonger = 0;
    openOptions([&](dlgTGOptions& d) {
      d.ckAutoReply.setValue(1);         // step 5
      d.txtCodeword.setText("changed");  // step 7
      d.ckDeleteLongerThen.setValue(1);  // step 10
      c.change(d);
      // The failing Apply shows one error box and leaves the dialog dirty.
      ui->expectBox(answer::kOk);
      d.cmdApply.click();
      EXPECT_TRUE(d.isDirty);
      // OK runs the same apply, fails at the same step and shows the same box again, yet still
      // closes the dialog.
      ui->expectBox(answer::kOk);
      d.cmdOK.click();
      EXPECT_FALSE(d.isLoaded());
    });
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{c.message, c.message}));
    // Step 5 comes before either failure, so it is applied in both cases. Step 10 comes after
    // both, so prop_delLonger stays 0.
    EXPECT_EQ(tg.prop_AutoReply, 1);
    EXPECT_EQ(tg.prop_Codeword, c.codewordApplied ? "CHANGED" : "SESAME");
    EXPECT_EQ(tg.prop_delLonger, 0);
  }
}

TEST_F(OptionsDialogTest, OkWithThePlaceholderCodewordLeadsToTheChallengePage) {
  tg.prop_AutoChallenge = 1;
  openOptions([&](dlgTGOptions& d) {
    // On OK the emptied codeword becomes the placeholder, and the user is asked to change it.
    d.txtCodeword.setText("");
    ui->expectBox(answer::kOk, "Please change the challenge codeword.");
    d.cmdOK.click();
    EXPECT_TRUE(d.isLoaded()) << "the dialog stays open";
    EXPECT_EQ(d.txtCodeword.text, "PUT_CODEWORDS");
    // The Challenge page has page index 2 and strip item 3, since strip items count one higher
    // than page indices.
    EXPECT_EQ(d.currentTabIndex, 2);
    EXPECT_EQ(d.tbsOptions.selectedItem, 3);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(d.tabFrame(i).visible, i == 2) << i;
    EXPECT_EQ(d.activeControl(), &d.txtCodeword);
    EXPECT_EQ(d.txtCodeword.selStart, 0);
    // The whole 13-character placeholder is selected so typing replaces it.
    EXPECT_EQ(d.txtCodeword.selLength, 13);
    // Automatic mode drops to manual (1), and this is saved before the box is answered.
    EXPECT_EQ(d.eHandlingMode.selected(), 1);
    EXPECT_EQ(tg.prop_AutoChallenge, 0) << "Manual is already saved";

    // Cancel on the second prompt closes the dialog with the placeholder stored.
    ui->expectBox(answer::kCancel, "Please change the challenge codeword.");
    d.cmdOK.click();
    EXPECT_FALSE(d.isLoaded());
  });
  EXPECT_EQ(ui->boxes()[0].buttons, mb::kOkCancel);
  EXPECT_EQ(tg.prop_Codeword, "PUT_CODEWORDS");
  EXPECT_EQ(tg.prop_LearnMode, 0);
}

// The lower-case spelling raises no prompt, yet it is stored upper-cased as the placeholder.
TEST_F(OptionsDialogTest, ThePlaceholderTypedInLowerCaseIsStoredWithoutThePrompt) {
  openOptions([&](dlgTGOptions& d) {
    d.txtCodeword.setText("put_codewords");
    d.cmdOK.click();
    EXPECT_FALSE(d.isLoaded());
  });
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_EQ(tg.prop_Codeword, "PUT_CODEWORDS");
}

TEST_F(OptionsDialogTest, KeyFiltersDiscardRefusedKeys) {
  openOptions([&](dlgTGOptions& d) {
    d.ebDeleteLongerThen.setText("");
    // Letters, blank and minus are dropped, and the '7' is dropped because the field already holds
    // two digits.
    for (int key : {'a', '3', ' ', '-', '5', '7'}) d.ebDeleteLongerThen.type(key);
    EXPECT_EQ(d.ebDeleteLongerThen.text, "35") << "digits only, two at most";
    // Key 8, backspace, is let through and removes the last digit.
    d.ebDeleteLongerThen.type(8);
    EXPECT_EQ(d.ebDeleteLongerThen.text, "3");

    d.ebQuaranteinedExpiresIn.setText("");
    for (int key : {'x', '9'}) d.ebQuaranteinedExpiresIn.type(key);
    EXPECT_EQ(d.ebQuaranteinedExpiresIn.text, "9");

    d.txtCodeword.setText("");
    // Blank, 127 and 9 are refused, while '!' and '~' are kept.
    for (int key : {int{'a'}, int{' '}, int{'!'}, int{'~'}, 127, 9, int{'Z'}}) d.txtCodeword.type(key);
    EXPECT_EQ(d.txtCodeword.text, "a!~Z") << "printable characters without the blank";
    // The codeword edits made the dialog dirty, so Cancel asks first.
    ui->expectBox(answer::kOk, "Changes will be lost");
    d.cmdCancel.click();
  });
}

TEST_F(OptionsDialogTest, PagesSwitchWithTheTabs) {
  openOptions([&](dlgTGOptions& d) {
    // Strip item 4 shows page index 3.
    d.tbsOptions.select(4);
    EXPECT_EQ(d.currentTabIndex, 3);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(d.tabFrame(i).visible, i == 3) << i;
    // tabs[] counts from 0, so strip item 3 is tabs[2], and its caption ends in a blank.
    EXPECT_EQ(d.tbsOptions.tabs[2], "Challenge ");
    d.cmdOK.click();
  });
}

TEST_F(OptionsDialogTest, LinksOpenTheProductPagesOnTheConfiguredHost) {
  // Link captions and targets are built from prop_WebHost.
  tg.prop_WebHost = "tollgate.test";
  openOptions([&](dlgTGOptions& d) {
    EXPECT_EQ(d.lblLink(2).caption, "https://tollgate.test");
    d.lblLink(1).click();
    d.lblLink(2).click();
    // The version number opens the downloads page, and opened() lists the pages in click order.
    d.txtVersionNumber.click();
    d.cmdOK.click();
  });
  EXPECT_EQ(shell->opened(), (std::vector<std::string>{"https://tollgate.test/support", "https://tollgate.test",
                                                       "https://tollgate.test/downloads"}));
}

TEST_F(OptionsDialogTest, AFailingHandlerShowsTheCommonReportAndPopsItsFrame) {
  // With the table gone, the notification editor's handler fails.
  db().Execute("DROP TABLE TTGMESSAGES");
  ui->expectBox(platform::answer::kOk, "Error [");
  // The pushed frame shows up in the report's trace, and the handler's failure pops it, leaving
  // the stack empty.
  tg.oStack().Push("caller>");
  openOptions([&](dlgTGOptions& d) {
    d.btnEditNotifyMessage.click();
    d.cmdOK.click();
  });
  ASSERT_EQ(ui->boxes().size(), 1u);
  const std::string& report = ui->boxes()[0].text;
  // The report names no form class and uses the common Description and Trace layout.
  EXPECT_EQ(report.find("dlgTGOptions"), std::string::npos) << report;
  EXPECT_NE(report.find("] Description [ "), std::string::npos) << report;
  EXPECT_NE(report.find(" ]\r\nTrace \r\n1caller>"), std::string::npos) << report;
  EXPECT_EQ(tg.oStack().Count(), 0);
}

TEST_F(OptionsDialogTest, TheNotificationEditorWritesTheRowAndTheCachedTexts) {
  // Reads the title and message of the template row with TYPE 69.
  auto notification = [&] {
    auto rs = db().Execute("SELECT TITLE, MESSAGE FROM TTGMESSAGES WHERE TYPE = 69");
    return std::make_pair(rs->Field("TITLE").toText(), rs->Field("MESSAGE").toText());
  };
  const auto before = notification();
  openOptions([&](dlgTGOptions& d) {
    // The first script cancels, and the row must stay unchanged.
    onModal<dlgMessageApproved>("dlgMessageApproved", [&](dlgMessageApproved& e) {
      EXPECT_EQ(e.txtTitle.text, before.first);
      e.CancelButton.click();
    });
    d.btnEditNotifyMessage.click();
    EXPECT_EQ(notification(), before);

    onModal<dlgMessageApproved>("dlgMessageApproved", [&](dlgMessageApproved& e) {
      // With both fields empty, OK refuses the title first; once a title is set, it refuses the
      // message.
      e.txtTitle.setText("");
      e.txtMessage.setText("");
      ui->expectBox(answer::kOk);
      e.OKButton.click();
      e.txtTitle.setText("You're in");
      ui->expectBox(answer::kOk);
      e.OKButton.click();
      e.txtMessage.setText("Welcome, ");
      e.txtMessage.selStart = 9;
      // Keyword 1 shows its help text, and Insert puts "#email_sname#" at the caret, position 9
      // being the end of "Welcome, ".
      e.lstKeywords.setListIndex(1);
      EXPECT_EQ(e.txtKeyword.text, "Inserts sender's display name into outgoing message.");
      e.btnInsert.click();
      e.OKButton.click();
      EXPECT_FALSE(e.isVisible());
    });
    d.btnEditNotifyMessage.click();
    d.cmdOK.click();
  });
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Title cannot be empty", "Message cannot be empty"}));
  EXPECT_EQ(notification(), std::make_pair(std::string("You're in"), std::string("Welcome, #email_sname#")));
  // The cached texts on the main object are refreshed along with the row.
  EXPECT_EQ(tg.TGS_AT, "You're in");
  EXPECT_EQ(tg.TGS_A, "Welcome, #email_sname#");
}

TEST_F(OptionsDialogTest, TheChallengeManagerChoosesTheActiveTemplatesAndTheTextsReload) {
  // Adds a second text template, TYPE 0, with its own subject.
  db().Execute(
      "INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE, MESSAGESUBJECT) VALUES ('Second', 'second body', 0, "
      "'Re: CODEWORD')");
  openOptions([&](dlgTGOptions& d) {
    onModal<dlgChallenges>("dlgChallenges", [&](dlgChallenges& m) {
      EXPECT_EQ(m.lstContacts(0).listIndex, 0) << "the active text template is selected";
      m.lstContacts(0).setListIndex(1);
      m.cmdOK.click();
    });
    d.btnChallenges.click();
    d.cmdOK.click();
  });
  EXPECT_EQ(tg.prop_ActiveLO, 1);
  EXPECT_EQ(tg.prop_ActiveHI, 0);
  EXPECT_EQ(tg.TGS_L, "second body");
  EXPECT_EQ(tg.TGS_SL, "Re: CODEWORD");
}

}  // namespace
}  // namespace tollgate
