// dlgTGOptions: the options dialog. It edits the settings properties of the
// running main object (never the settings store: the Options command
// persists them after the dialog has gone), manages the three contact lists
// straight in the database on its Accounts page, and opens the challenge and
// notification editors.
//
//   dlgTGOptions dialog(main);
//   dialog.Show(true);     // returns when the dialog unloads
//
// The cycle: Form_Load fills the controls from the settings and leaves the
// dialog clean; any change marks it dirty; Apply (and OK) writes the
// controls back in a fixed order with its corrections; OK insists on a real
// codeword; Cancel asks before dropping unapplied changes.
//
// List changes (Accounts page) are written at once, one bound statement
// each, and stay written whatever button closes the dialog. A move inserts
// an entry into the target list and deletes it from its source only when the
// insert succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "forms/controls.h"
#include "options/settings_pages.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/mail.h"

namespace tollgate {

class ChallengeLayer;

class dlgTGOptions : public FormModel {
 public:
  explicit dlgTGOptions(ChallengeLayer& owner);

  // --- state ---
  ChallengeLayer& owner;
  std::shared_ptr<platform::Connection> dbConnection;  // held from load to unload
  bool isDirty = false;
  std::int16_t currentTabIndex = 0;
  std::int16_t currentListIndex = 0;

  // --- frame: tabs, banner, buttons ---
  TabStrip tbsOptions{"tbsOptions"};
  // Pages 0 to 3 are the dialog's own; from 4 on, the generated settings pages.
  ControlArray<Frame> tabFrame{"tabFrame", 0, 6};
  Label lblTollgateIs{"lblTollgateIs"};
  CheckBox ckTollgateOn{"ckTollgateOn"};
  Label txtVersionNumber{"txtVersionNumber"};  // click: the downloads page
  CommandButton cmdOK{"cmdOK"};
  CommandButton cmdCancel{"cmdCancel"};
  CommandButton cmdApply{"cmdApply"};

  // --- Email page (tabFrame(1)) ---
  Frame frmOnNewEmail{"frmOnNewEmail"};
  CheckBox ckDeleteLongerThen{"ckDeleteLongerThen"};
  TextBox ebDeleteLongerThen{"ebDeleteLongerThen"};
  CheckBox ckDeleteEmptyToFrom{"ckDeleteEmptyToFrom"};
  CheckBox ckDeleteToAndFromEqual{"ckDeleteToAndFromEqual"};
  CheckBox ckAutoApprove{"ckAutoApprove"};
  CheckBox ckAutoReply{"ckAutoReply"};
  Frame frmOnSendEmail{"frmOnSendEmail"};
  CheckBox ckNoSignature{"ckNoSignature"};
  CheckBox ckApproveAllOnSend{"ckApproveAllOnSend"};
  Label lblExpiresIn{"lblExpiresIn"};
  TextBox ebQuaranteinedExpiresIn{"ebQuaranteinedExpiresIn"};
  Label lblDays{"lblDays"};
  CheckBox ckDeleteExpiredEmailsOnExit{"ckDeleteExpiredEmailsOnExit"};
  CheckBox ckNotifyOnApproved{"ckNotifyOnApproved"};
  CommandButton btnEditNotifyMessage{"btnEditNotifyMessage"};

  // --- Challenge page (tabFrame(2)) ---
  Frame frmChallengeOptions{"frmChallengeOptions"};
  CommandButton btnChallenges{"btnChallenges"};
  Frame frmChallengeMode{"frmChallengeMode"};
  OptionGroup eHandlingMode{"eHandlingMode", 0, 2};  // 0 learn, 1 manual, 2 automatic
  Frame frmSecurity{"frmSecurity"};
  Label lblCodeword{"lblCodeword"};
  TextBox txtCodeword{"txtCodeword"};
  Label lblPictureFile{"lblPictureFile"};
  TextBox txtFileName{"txtFileName"};
  CommandButton btnFileBrowser{"btnFileBrowser"};
  CheckBox ckCodewordAsPicture{"ckCodewordAsPicture"};
  Label lblPictureMatch{"lblPictureMatch"};
  Label lblCodewordRequired{"lblCodewordRequired"};

  // --- Support page (tabFrame(3)) ---
  Frame frmLatestReleases{"frmLatestReleases"};
  CheckBox chkForUpgrades{"chkForUpgrades"};
  Frame frmRules{"frmRules"};
  Label lblInject{"lblInject"};
  OptionGroup emailIntercept{"emailIntercept", 0, 1};  // 0 before, 1 after the rules
  Frame frmLinks{"frmLinks"};
  ControlArray<Label> lblLink{"lblLink", 1, 2};  // 1 support, 2 home page

  // --- settings pages (tabFrame(4) on), made from the settings table ---
  std::vector<SettingsPage> settingsPages = makeSettingsPages();
  // The last apply refused a value of a settings page: OK keeps the dialog open.
  bool valueRefused = false;

  // --- Accounts page (tabFrame(0)): one list page per contact list ---
  TabStrip tabCtrl{"tabCtrl"};
  ControlArray<Frame> frmPage{"frmPage", 0, 2};
  ControlArray<ListBox> lstContacts{"lstContacts", 0, 2};
  ControlArray<CommandButton> btnApprove{"btnApprove", 0, 2};
  ControlArray<CommandButton> btnBan{"btnBan", 0, 2};
  ControlArray<CommandButton> btnBulk{"btnBulk", 0, 2};
  ControlArray<CommandButton> btnRemove{"btnRemove", 0, 2};
  ControlArray<CommandButton> btnEdit{"btnEdit", 0, 2};
  ControlArray<CommandButton> btnNew{"btnNew", 0, 2};
  Frame frmAddressBook{"frmAddressBook"};
  CommandButton btnImportContacts{"btnImportContacts"};

  // --- settings cycle ---
  // Fills the controls from the settings (firing their handlers) and takes
  // the database connection last.
  void loadSettings();
  // Writes the controls back into the settings. An unexpected error ends it
  // at that step with "Error in PropertyPage_Apply. ..."; earlier steps stay
  // applied and the dialog stays dirty.
  void applySettings();
  void markDirty() { isDirty = true; }

  // --- handlers of the frame and the settings pages ---
  void cmdOK_Click();
  void cmdApply_Click();
  void cmdCancel_Click();
  void tbsOptions_Click();
  void ckTollgateOn_Click();
  void ckCodewordAsPicture_Click();
  void ebDeleteLongerThen_KeyPress(int& KeyAscii);
  void ebQuaranteinedExpiresIn_KeyPress(int& KeyAscii);
  void txtCodeword_KeyPress(int& KeyAscii);
  void btnFileBrowser_Click();
  void btnEditNotifyMessage_Click();
  void btnChallenges_Click();
  void lblLink_Click(int Index);
  void txtVersionNumber_Click();

  // --- Accounts page (contact lists) ---
  // Refills `list` from the table of the current list page. False (after
  // "Database connection doesn't exist") without a connection or on a read
  // error.
  bool fillList(ListBox& list);
  void populateListWithActive();
  void updateListButtons();
  // Selected entries that may move: all but the banned words ("#$^!").
  int countMovableSelected() const;
  // True when the list of that display name ("Approved", "Banned", "Bulk")
  // holds `address` (case ignored); false for any other name.
  bool getEmailAndDescription(const std::string& listName, const std::string& address);
  // The display names of the two lists other than `index`'s.
  static std::pair<std::string, std::string> otherListNames(int index);
  // Stores the contact editor's result on the current list: a new entry
  // (`edit` false, address == newAddress) or a changed one.
  void saveEntry(bool edit, const std::string& address, const std::string& newAddress, const std::string& name);
  void tabCtrl_Click();
  void lstContacts_Click(int Index);
  void btnApprove_Click(int Index);
  void btnBan_Click(int Index);
  void btnBulk_Click(int Index);
  void btnRemove_Click(int Index);
  void btnNew_Click(int Index);
  void btnEdit_Click(int Index);

  // --- address book import (options/address_book_import.cpp) ---
  // Imports the default contacts folder into the Approved list and refreshes
  // the list page (btnImportContacts).
  void btnImportContacts_Click();
  // Imports one folder, its subfolders first, and shows its summary.
  bool importContacts(const std::shared_ptr<platform::MailFolder>& folder);
  // The import's own approval of one address: asks before taking it off
  // the Banned or Bulk list (a No changes nothing), adds it to Approved,
  // then takes it off those lists. True when Approved took it; without a
  // connection, or when the database refuses (a duplicate), "Approve sender
  // failed." and false.
  bool approveSenderEx(const std::string& address, const std::string& name);

 protected:
  void Form_Load() override;
  void Form_Unload() override;

 private:
  void initListPages();
  void showPage(int index);
  void loadSettingsPages();
  // Stores the changed values of the settings pages. False when one was
  // refused: a box says why, its page shows with the focus on it, and the
  // values after it are not stored.
  bool applySettingsPages();
  // Approve, Ban and Bulk: move the selected movable entries of the current
  // list to list `target`.
  void moveSelected(int target);
  // True when a file of that name exists (the codeword picture).
  static bool pictureExists(const std::string& path);
  void openLink(const std::string& path);
};

}  // namespace tollgate
