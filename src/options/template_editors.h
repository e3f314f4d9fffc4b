// The editors of the message templates kept in TTGMESSAGES:
//
//   dlgChallenges        lists the text (type 0) and picture (type 1)
//                        challenge templates in ID order, the order the
//                        template loader counts positions in, and picks the
//                        active one of each; New, Edit/View and Remove.
//   dlgChallengeEditor   edits one challenge template (title, subject, body)
//                        with keyword insertion and the checks of OK.
//   dlgMessageApproved   edits the sender-approved notification.
//
// The editors only hold texts; their openers read the boxes and `exitOK`
// after the modal show and write the rows.
//
//   dlgChallenges manager(main);
//   manager.activeLO = main.prop_ActiveLO;  manager.activeHI = main.prop_ActiveHI;
//   manager.strDatabasePath = main.prop_DatabasePath;
//   manager.Show(true);                     // opens its own connection
//   main.prop_ActiveLO = manager.activeLO;  ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forms/controls.h"
#include "platform/database.h"

namespace tollgate {

class ChallengeLayer;

// A keyword a template editor offers: the name shown, the text inserted and
// the help shown while it is selected.
struct TemplateKeyword {
  std::string name;
  std::string inserts;
  std::string help;
};

// The subject a new challenge template starts with, also shown for a
// template whose subject is missing.
inline constexpr const char* kNewChallengeSubject = "TG![ #email_sname# ]-CODEWORD";
// The block a text challenge's body must hold: the codeword between blank lines.
inline constexpr const char* kCodewordBlock = "\r\n\r\n#tg_codeword#\r\n\r\n";

class dlgChallengeEditor : public FormModel {
 public:
  explicit dlgChallengeEditor(platform::Ui& ui);

  // True while the template is a picture challenge (type 1), which needs no
  // codeword block in its body.
  bool isPictureChallenge = false;
  bool exitOK = false;

  Label lblTitle{"lblTitle"};
  TextBox txtTitle{"txtTitle"};
  TextBox txtMessageSubject{"txtMessageSubject"};
  Label lblMessage{"lblMessage"};
  TextBox txtMessage{"txtMessage"};
  ListBox lstKeywords{"lstKeywords"};
  TextBox txtKeyword{"txtKeyword"};
  CommandButton btnInsertSubject{"btnInsertSubject"};
  CommandButton btnInsert{"btnInsert"};
  CommandButton OKButton{"OKButton"};
  CommandButton CancelButton{"CancelButton"};

  void lstKeywords_Click();
  void txtMessageSubject_GotFocus();
  // Insert the selected keyword at the caret of the subject (refused when
  // the subject would reach 250 characters) or of the body.
  void btnInsertSubject_Click();
  void btnInsert_Click();
  // Checks subject, CODEWORD, title, body and (text templates) the codeword
  // block, in that order; the first failure is shown and the editor stays.
  void OKButton_Click();
  void CancelButton_Click();

  static const std::vector<TemplateKeyword>& keywords();

 protected:
  void Form_Load() override;
};

class dlgMessageApproved : public FormModel {
 public:
  explicit dlgMessageApproved(platform::Ui& ui);

  // The TYPE of the row being edited (69).
  std::int64_t messageType = 69;
  bool exitOK = false;

  Label lblTitle{"lblTitle"};
  TextBox txtTitle{"txtTitle"};
  TextBox txtMessage{"txtMessage"};
  ListBox lstKeywords{"lstKeywords"};
  TextBox txtKeyword{"txtKeyword"};
  CommandButton btnInsert{"btnInsert"};
  CommandButton OKButton{"OKButton"};
  CommandButton CancelButton{"CancelButton"};

  void lstKeywords_Click();
  void btnInsert_Click();
  void OKButton_Click();
  void CancelButton_Click();

  static const std::vector<TemplateKeyword>& keywords();

 protected:
  void Form_Load() override;
};

class dlgChallenges : public FormModel {
 public:
  explicit dlgChallenges(ChallengeLayer& owner);

  // Active positions, 0-based among the rows of each type in ID order.
  std::int16_t activeLO = 0;
  std::int16_t activeHI = 0;
  // The contacts database file the manager opens its own connection to.
  std::string strDatabasePath;

  TabStrip tabCtrl{"tabCtrl"};
  ControlArray<Frame> frmPage{"frmPage", 0, 1};
  ControlArray<ListBox> lstContacts{"lstContacts", 0, 1};
  CommandButton btnNew{"btnNew"};
  CommandButton btnEdit{"btnEdit"};
  CommandButton btnRemove{"btnRemove"};
  CommandButton cmdOK{"cmdOK"};

  // Opens the manager's connection to strDatabasePath; "Database path not
  // found" when there is no such file.
  void connectToDatabase();

  void tabCtrl_Click();
  void lstContacts_Click(int Index);
  void lstContacts_DblClick(int Index);
  // Ctrl+Tab moves to the next tab.
  void Form_KeyDown(int KeyCode, int Shift);
  void btnNew_Click();
  void btnEdit_Click();
  void btnRemove_Click();
  void cmdOK_Click();

 protected:
  void Form_Load() override;
  void Form_Unload() override;

 private:
  // The visible page, which is also the TYPE of its templates.
  int currentPage() const { return tabCtrl.selectedItem - 1; }
  std::int16_t& activePosition(int type) { return type == 0 ? activeLO : activeHI; }
  void fillLists();
  void fillList(int type);
  void updateButtons();
  void closeConnection();
  // The open connection; an unavailable Error naming the database when there is none.
  platform::Connection& db();

  ChallengeLayer& owner_;
  std::shared_ptr<platform::Connection> connection_;
};

}  // namespace tollgate
