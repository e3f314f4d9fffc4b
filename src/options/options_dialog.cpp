// dlgTGOptions: the dialog frame, the Email, Challenge and Support pages and
// the load/apply cycle. The Accounts page lives in accounts_page.cpp.
#include "options/options_dialog.h"

#include <filesystem>

#include "challenge/challenge_layer.h"
#include "challenge/templates.h"
#include "diag/stack.h"
#include "options/numeric_text.h"
#include "options/template_editors.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "settings/setting_text.h"

namespace tollgate {
namespace {

// tbsOptions pages: 0 Accounts, 1 Email, 2 Challenge, 3 Support, and settingsPages from 4 on. Tab
// items count from 1, hence the "+ 1" wherever selectedItem is set.
constexpr int kAccountsPage = 0;
constexpr int kChallengePage = 2;
constexpr int kFirstSettingsPage = 4;
constexpr const char* kPictureTitle = "Submit codeword as picture";
// Pairs of "description|pattern" for the open-file dialog.
constexpr const char* kPictureFilter = "GIF files (*.gif)|*.gif|JPEG files (*.jpg)| *.jpg|PNG files (*.png)|*.png";
constexpr int kKeyBackspace = 8;

// Any nonzero check value is stored as 1.
std::uint8_t checkedOf(const CheckBox& box) { return box.value != 0 ? 1 : 0; }
int valueOf(std::uint8_t setting) { return setting != 0 ? 1 : 0; }

bool isDigitKey(int key) { return key >= '0' && key <= '9'; }

}  // namespace

// The four fixed tabs come first and then one per settings page, so settings page i is tab page
// kFirstSettingsPage + i. Every field of those pages marks the dialog dirty when it changes.
dlgTGOptions::dlgTGOptions(ChallengeLayer& owner) : FormModel("dlgTGOptions", *owner.env().ui), owner(owner) {
  caption = " Tollgate Options";
  tbsOptions.tabs = {"Accounts", "Email", "Challenge ", "Support"};
  tbsOptions.toolTips = {"Tollgate Accounts", "Tollgate eMail Processing Options", "Tollgate Challenge Options",
                         "Support, rules and updates options"};
  for (auto& page : settingsPages) {
    tbsOptions.tabs.push_back(page.title);
    tbsOptions.toolTips.push_back(page.toolTip);
    for (auto& field : page.fields) {
      field->ckValue.onClick = [this] { markDirty(); };
      field->txtValue.onChange = [this] { markDirty(); };
    }
  }
  lblTollgateIs.caption = "Tollgate is";
  ckTollgateOn.caption = "- ON";
  cmdOK.caption = "OK";
  cmdCancel.caption = "Cancel";
  cmdApply.caption = "Apply";

  frmOnNewEmail.caption = " On new email ";
  ckDeleteLongerThen.caption = "DELETE if address length greater then";
  ebDeleteLongerThen.maxLength = 2;
  ckDeleteEmptyToFrom.caption = "DELETE if To or From field is blank";
  ckDeleteToAndFromEqual.caption = "DELETE if To and From fields are equal";
  ckAutoApprove.caption = "Auto-approve correct challenge replies";
  ckAutoReply.caption = "Auto-reply to text challenges";
  frmOnSendEmail.caption = " On send email ";
  ckNoSignature.caption = "Remove banner stamp";
  ckApproveAllOnSend.caption = "Approve all recipients";
  lblExpiresIn.caption = "Quarantined emails will expire in";
  ebQuaranteinedExpiresIn.maxLength = 2;
  lblDays.caption = "days";
  ckDeleteExpiredEmailsOnExit.caption = "DELETE expired quarantined emails on exit";
  ckNotifyOnApproved.caption = "Notify quarantined sender when approved";
  btnEditNotifyMessage.caption = "Edit notify message ...";

  frmChallengeOptions.caption = " Challenge email options ";
  btnChallenges.caption = " Personalize outgoing challenge email...";
  frmChallengeMode.caption = " Challenge mode ";
  // Option 2 is Automatic, 1 Manual and 0 Learn mode; loadSettings and applySettings use the same
  // numbering.
  eHandlingMode(2).caption = "Automatic";
  eHandlingMode(1).caption = "Manual";
  eHandlingMode(0).caption = "None - Learn mode";
  frmSecurity.caption = " Security ";
  lblCodeword.caption = "Codeword";
  // The codeword box takes at most 23 characters.
  txtCodeword.maxLength = 23;
  lblPictureFile.caption = "Picture file";
  btnFileBrowser.caption = "...";
  ckCodewordAsPicture.caption = "Submit codeword using above picture";
  lblPictureMatch.caption = "Make sure picture and text codeword match";
  lblCodewordRequired.caption = "Text codeword is required. Submitting it as a picture is optional.";

  frmLatestReleases.caption = " Latest releases ";
  chkForUpgrades.caption = "Check for Tollgate software upgrades on startup";
  frmRules.caption = " Outlook rules and Tollgate ";
  lblInject.caption = "Inject Tollgate process";
  emailIntercept(0).caption = "Before";
  emailIntercept(1).caption = "After   Outlook rules";
  frmLinks.caption = " Important links ";
  lblLink(1).caption = "Support, and frequently asked questions";

  tabCtrl.tabs = {"Approved", "Banned", "Mailing lists"};
  tabCtrl.toolTips = {"Manage Approved Contacts", "Manage Banned Contacts", "Manage Bulk Contacts"};
  frmAddressBook.caption = "Address book";
  btnImportContacts.caption = "&Import";

  // Every change of a setting's control makes the dialog dirty.
  for (CheckBox* box :
       {&ckDeleteLongerThen, &ckDeleteEmptyToFrom, &ckDeleteToAndFromEqual, &ckAutoApprove, &ckAutoReply,
        &ckNoSignature, &ckApproveAllOnSend, &ckDeleteExpiredEmailsOnExit, &ckNotifyOnApproved, &chkForUpgrades})
    box->onClick = [this] { markDirty(); };
  for (auto& option : eHandlingMode.items) option.onClick = [this] { markDirty(); };
  for (auto& option : emailIntercept.items) option.onClick = [this] { markDirty(); };
  for (TextBox* box : {&ebDeleteLongerThen, &ebQuaranteinedExpiresIn, &txtCodeword, &txtFileName})
    box->onChange = [this] { markDirty(); };
  ckTollgateOn.onClick = [this] { ckTollgateOn_Click(); };
  ckCodewordAsPicture.onClick = [this] { ckCodewordAsPicture_Click(); };
  ebDeleteLongerThen.onKeyPress = [this](int& key) { ebDeleteLongerThen_KeyPress(key); };
  ebQuaranteinedExpiresIn.onKeyPress = [this](int& key) { ebQuaranteinedExpiresIn_KeyPress(key); };
  txtCodeword.onKeyPress = [this](int& key) { txtCodeword_KeyPress(key); };

  tbsOptions.onClick = [this] { tbsOptions_Click(); };
  cmdOK.onClick = [this] { cmdOK_Click(); };
  cmdCancel.onClick = [this] { cmdCancel_Click(); };
  cmdApply.onClick = [this] { cmdApply_Click(); };
  btnFileBrowser.onClick = [this] { btnFileBrowser_Click(); };
  btnEditNotifyMessage.onClick = [this] { btnEditNotifyMessage_Click(); };
  btnChallenges.onClick = [this] { btnChallenges_Click(); };
  lblLink(1).onClick = [this] { lblLink_Click(1); };
  lblLink(2).onClick = [this] { lblLink_Click(2); };
  txtVersionNumber.onClick = [this] { txtVersionNumber_Click(); };

  tabCtrl.onClick = [this] { tabCtrl_Click(); };
  btnImportContacts.onClick = [this] { btnImportContacts_Click(); };
  // Each of the three list pages has its own box and buttons, and each handler captures its page
  // index i.
  for (int i = 0; i <= 2; ++i) {
    lstContacts(i).multiSelect = true;
    lstContacts(i).onClick = [this, i] { lstContacts_Click(i); };
    btnApprove(i).caption = "&Approve";
    btnApprove(i).onClick = [this, i] { btnApprove_Click(i); };
    btnBan(i).caption = "&Ban";
    btnBan(i).onClick = [this, i] { btnBan_Click(i); };
    btnBulk(i).caption = "B&ulk";
    btnBulk(i).onClick = [this, i] { btnBulk_Click(i); };
    btnRemove(i).caption = "&Remove";
    btnRemove(i).onClick = [this, i] { btnRemove_Click(i); };
    btnEdit(i).caption = "&Edit..";
    btnEdit(i).onClick = [this, i] { btnEdit_Click(i); };
    btnNew(i).caption = "&New..";
    btnNew(i).onClick = [this, i] { btnNew_Click(i); };
  }
}

// Loading sets the controls through their setters, which runs their
// handlers (and may show the picture message); the dialog is made clean
// only at the end.
void dlgTGOptions::Form_Load() {
  // loadSettings runs before initListPages because it takes the database connection, which the
  // first list fill needs.
  showPage(kAccountsPage);
  tbsOptions.selectedItem = kAccountsPage + 1;
  loadSettings();
  initListPages();
  isDirty = false;
}

// Closing the form drops the connection, and the list pages need one.
void dlgTGOptions::Form_Unload() { dbConnection.reset(); }

void dlgTGOptions::showPage(int index) {
  for (int i = tabFrame.lbound(); i <= tabFrame.ubound(); ++i) tabFrame(i).visible = i == index;
  currentTabIndex = static_cast<std::int16_t>(index);
}

void dlgTGOptions::loadSettings() {
  ckTollgateOn.setValue(valueOf(owner.prop_TollgateOn));
  // The caption is changed here only for OFF; ON is the constructor's caption.
  if (owner.prop_TollgateOn == 0) ckTollgateOn.caption = "- OFF";
  ckNoSignature.setValue(valueOf(owner.prop_noSignature));
  // Automatic wins over Learn mode: with both set, Automatic is selected.
  if (owner.prop_AutoChallenge >= 1)
    eHandlingMode.select(2);
  else if (owner.prop_LearnMode != 0)
    eHandlingMode.select(0);
  else
    eHandlingMode.select(1);
  ebDeleteLongerThen.setText(std::to_string(owner.prop_delLongerThen));
  ckDeleteLongerThen.setValue(valueOf(owner.prop_delLonger));
  ckAutoReply.setValue(valueOf(owner.prop_AutoReply));
  ckAutoApprove.setValue(valueOf(owner.prop_AutoApprovePrescreened));
  ckDeleteEmptyToFrom.setValue(valueOf(owner.prop_DeleteIfToOrFromEmpty));
  ckDeleteToAndFromEqual.setValue(valueOf(owner.prop_DeleteIfToAndFromEqual));
  ckDeleteExpiredEmailsOnExit.setValue(valueOf(owner.prop_DeleteExpiredEmailOnExit));
  ckApproveAllOnSend.setValue(valueOf(owner.prop_ApproveRecepientsOnSend));
  ebQuaranteinedExpiresIn.setText(std::to_string(owner.prop_QuarantineExpiresInDays));
  txtCodeword.setText(owner.prop_Codeword);
  txtFileName.setText(owner.prop_CodewordFile);
  ckCodewordAsPicture.setValue(valueOf(owner.prop_SubmitCodewordAsPicture));
  ckNotifyOnApproved.setValue(valueOf(owner.prop_NotifySenderWhenApproved));
  txtVersionNumber.caption = owner.getVersionString();
  lblLink(2).caption = "https://" + owner.prop_WebHost;
  ui().setHelpFile(owner.prop_HelpfilePath);
  chkForUpgrades.setValue(valueOf(owner.prop_CheckForUpdates));
  emailIntercept.select(owner.prop_runPostRules != 0 ? 1 : 0);
  loadSettingsPages();
  // When the connection cannot be had, dbConnection stays empty, and the list pages report that
  // the connection doesn't exist.
  platform::skipOnError([&] { dbConnection = owner.lists().connection(); });
}

void dlgTGOptions::applySettings() {
  platform::withErrorExit(
      [&] {
        // An empty codeword becomes the default before it is stored.
        if (txtCodeword.text.empty()) txtCodeword.setText(kDefaultCodeword);

        // The picture is checked again at apply. A missing file unchecks the box, and that uncheck
        // runs its click handler.
        if (ckCodewordAsPicture.value != 0 && !txtFileName.text.empty() && !pictureExists(txtFileName.text)) {
          ui().msgBox(txtFileName.text + " is not a valid picture file.", platform::mb::kOkOnly, kPictureTitle);
          ckCodewordAsPicture.setValue(0);
        }

        // The default case covers no option being selected.
        switch (eHandlingMode.selected()) {
          case 2:
            owner.prop_LearnMode = 0;
            owner.prop_AutoChallenge = 1;
            break;
          case 0:
            owner.prop_LearnMode = 1;
            owner.prop_AutoChallenge = 0;
            break;
          case 1:
            owner.prop_LearnMode = 0;
            owner.prop_AutoChallenge = 0;
            break;
          default:  // no mode chosen: both stay as they are
            break;
        }

        owner.prop_runPostRules = emailIntercept(1).value != 0 ? 1 : 0;

        owner.prop_AutoApprovePrescreened = checkedOf(ckAutoApprove);
        owner.prop_noSignature = checkedOf(ckNoSignature);
        owner.prop_TollgateOn = checkedOf(ckTollgateOn);
        owner.prop_AutoReply = checkedOf(ckAutoReply);
        owner.prop_DeleteIfToOrFromEmpty = checkedOf(ckDeleteEmptyToFrom);
        owner.prop_DeleteIfToAndFromEqual = checkedOf(ckDeleteToAndFromEqual);
        owner.prop_DeleteExpiredEmailOnExit = checkedOf(ckDeleteExpiredEmailsOnExit);
        owner.prop_ApproveRecepientsOnSend = checkedOf(ckApproveAllOnSend);

        // Held mail of 0 days would be purged at the next shut-down, before
        // its sender could answer the challenge.
        const auto days = options::toInteger16(ebQuaranteinedExpiresIn.text);
        // Only the lower bound is checked here. A bad value keeps the stored days, or sets 3 when
        // the stored value is also below 1.
        if (days >= 1) {
          owner.prop_QuarantineExpiresInDays = days;
        } else {
          ui().msgBox("Days in quarantine must be between: 1 - 99", platform::mb::kOkOnly);
          setFocus(ebQuaranteinedExpiresIn);
          if (owner.prop_QuarantineExpiresInDays < 1) owner.prop_QuarantineExpiresInDays = 3;
          ebQuaranteinedExpiresIn.setText(std::to_string(owner.prop_QuarantineExpiresInDays));
        }

        // The codeword is stored upper-cased, whatever case was typed.
        owner.prop_Codeword = platform::toUpperAscii(txtCodeword.text);
        owner.prop_SubmitCodewordAsPicture = checkedOf(ckCodewordAsPicture);
        owner.prop_CodewordFile = txtFileName.text;

        owner.prop_NotifySenderWhenApproved = checkedOf(ckNotifyOnApproved);
        owner.prop_CheckForUpdates = checkedOf(chkForUpgrades);

        // The box holds two digits at most, so 99 is the upper bound.
        if (options::leadingNumber(ebDeleteLongerThen.text) > 20) {
          owner.prop_delLongerThen = options::toByte(ebDeleteLongerThen.text);
        } else {
          ui().msgBox("Email address length must be between: 21 - 99", platform::mb::kOkOnly);
          setFocus(ebDeleteLongerThen);
          ebDeleteLongerThen.setText("21");
          owner.prop_delLongerThen = 21;
        }

        owner.prop_delLonger = checkedOf(ckDeleteLongerThen);
        // On a refusal, isDirty stays true and OK keeps the dialog open.
        valueRefused = !applySettingsPages();
        if (valueRefused) return;
        isDirty = false;
      },
      [&](const platform::Error& e) {
        // This path leaves valueRefused as the previous apply set it, and isDirty unchanged.
        ui().msgBox("Error in PropertyPage_Apply.  Err# " + std::to_string(e.number()) +
                        " and Err Description: " + e.description(),
                    platform::mb::kOkOnly);
      });
}

// Each field shows the current text of its setting.
void dlgTGOptions::loadSettingsPages() {
  for (auto& page : settingsPages)
    for (auto& field : page.fields) field->show(settingText(owner, field->row));
}

bool dlgTGOptions::applySettingsPages() {
  for (std::size_t index = 0; index < settingsPages.size(); ++index) {
    for (auto& field : settingsPages[index].fields) {
      const std::string value = field->value();
      // Unchanged fields are skipped, so a stored value is not checked again.
      if (value == settingText(owner, field->row)) continue;
      // The first problem stops the apply: fields stored before it stay stored, and its page is
      // shown with the focus on its control.
      if (auto problem = settingValueProblem(field->row, value)) {
        ui().msgBox(std::string(field->row.name) + ": " + *problem, platform::mb::kOkOnly + platform::mb::kExclamation);
        const int page = kFirstSettingsPage + static_cast<int>(index);
        showPage(page);
        tbsOptions.selectedItem = page + 1;
        // A switch is focused on its check box and any other field on its text box.
        setFocus(field->isSwitch ? static_cast<Control&>(field->ckValue) : field->txtValue);
        return false;
      }
      setSettingText(owner, field->row, value);
    }
  }
  return true;
}

void dlgTGOptions::cmdApply_Click() { applySettings(); }

void dlgTGOptions::cmdOK_Click() {
  applySettings();
  // A refused settings value keeps the dialog open for correction.
  if (valueRefused) return;
  // The comparison is with the box as typed: the placeholder in lower case
  // passes here although it is stored upper-cased.
  if (txtCodeword.text == kDefaultCodeword &&
      ui().msgBox("Please change the challenge codeword.", platform::mb::kOkCancel) == platform::answer::kOk) {
    // When the user answers OK, the dialog stays open on the Challenge page with the codeword
    // selected, and the mode is set to Manual. Cancel goes on and closes the dialog with the
    // default codeword stored.
    frmSecurity.enabled = true;
    txtCodeword.enabled = true;
    showPage(kChallengePage);
    tbsOptions.selectedItem = kChallengePage + 1;
    setFocus(txtCodeword);
    txtCodeword.selStart = 0;
    txtCodeword.selLength = static_cast<int>(std::string(kDefaultCodeword).size());
    eHandlingMode.select(1);
    markDirty();
    // This second apply stores Manual mode and whatever else changed.
    applySettings();
    return;
  }
  dbConnection.reset();
  Unload();
}

void dlgTGOptions::cmdCancel_Click() {
  // The question comes only when something changed since the last apply; any answer other than OK
  // keeps the dialog open. Settings already stored by Apply stay stored.
  if (isDirty && ui().msgBox("Changes will be lost", platform::mb::kOkCancel, "Warning") != platform::answer::kOk)
    return;
  dbConnection.reset();
  Unload();
}

void dlgTGOptions::tbsOptions_Click() {
  const int index = tbsOptions.selectedItem - 1;
  if (index != currentTabIndex) showPage(index);
}

void dlgTGOptions::ckTollgateOn_Click() {
  // Any value of 1 or more counts as on.
  ckTollgateOn.caption = ckTollgateOn.value >= 1 ? "- ON" : "- OFF";
  markDirty();
}

void dlgTGOptions::ckCodewordAsPicture_Click() {
  // Unchecking is always accepted. Checking needs an existing file, and "(none)" counts as no
  // file.
  if (ckCodewordAsPicture.value == 0) {
    markDirty();
    return;
  }
  const std::string& file = txtFileName.text;
  if (!file.empty() && file != "(none)") {
    if (pictureExists(file)) {
      markDirty();
      return;
    }
    ui().msgBox("[ " + file + " ] is not a valid picture file.", platform::mb::kOkOnly, kPictureTitle);
  } else {
    ui().msgBox("Not a valid picture file.", platform::mb::kOkOnly, kPictureTitle);
  }
  // The uncheck runs this handler again, which takes the unchecked branch and marks the dialog
  // dirty.
  ckCodewordAsPicture.setValue(0);
}

bool dlgTGOptions::pictureExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw: any error, a directory or a missing path gives false.
  return std::filesystem::is_regular_file(path, ec);
}

void dlgTGOptions::ebDeleteLongerThen_KeyPress(int& KeyAscii) {
  // Only digits and Backspace get through; any other key is cancelled by setting it to 0, with a
  // beep.
  if (KeyAscii != kKeyBackspace && !isDigitKey(KeyAscii)) {
    KeyAscii = 0;
    ui().beep();
  }
}

void dlgTGOptions::ebQuaranteinedExpiresIn_KeyPress(int& KeyAscii) { ebDeleteLongerThen_KeyPress(KeyAscii); }

void dlgTGOptions::txtCodeword_KeyPress(int& KeyAscii) {
  // Only printable ASCII from 33 to 126 gets through, so a space (32) is refused.
  if (KeyAscii != kKeyBackspace && (KeyAscii < 33 || KeyAscii > 126)) {
    KeyAscii = 0;
    ui().beep();
  }
}

void dlgTGOptions::btnFileBrowser_Click() {
  const auto chosen = ui().openFileDialog("Choose Codeword Picture File", kPictureFilter, txtFileName.text);
  // A cancelled dialog leaves the file name as it is.
  if (!chosen) return;
  markDirty();
  txtFileName.setText(*chosen);
}

void dlgTGOptions::btnEditNotifyMessage_Click() {
  if (!dbConnection) return;
  platform::withErrorExit(
      [&] {
        auto rs = dbConnection->OpenUpdatable(
            "SELECT ID, TITLE, MESSAGE, TYPE FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID", {kSenderApprovedTemplate});
        // When there is no template row, no editor is shown.
        if (rs->Eof()) {
          rs->Close();
          return;
        }
        dlgMessageApproved editor(ui());
        editor.messageType = kSenderApprovedTemplate;
        editor.Load();
        editor.txtTitle.setText(rs->Field("Title").toText());
        editor.txtMessage.setText(rs->Field("message").toText());
        // The Type column is used only when it holds an integer; otherwise the sender-approved
        // template type stays.
        editor.messageType = rs->Field("Type").isInteger() ? rs->Field("Type").integer() : kSenderApprovedTemplate;
        editor.Show(true);
        // Only the first row (lowest ID) is edited. On OK it is written to the database and copied
        // into the owner's title and text.
        if (editor.exitOK) {
          rs->SetField("Title", editor.txtTitle.text);
          rs->SetField("message", editor.txtMessage.text);
          rs->Update();
          owner.TGS_AT = editor.txtTitle.text;
          owner.TGS_A = editor.txtMessage.text;
        }
        editor.Unload();
        rs->Close();
      },
      [&](const platform::Error& e) { owner.reportError(e); });
}

void dlgTGOptions::btnChallenges_Click() {
  dlgChallenges manager(owner);
  // The active values go in and come back whatever way the manager closes, and the quarantine
  // messages are read again afterwards.
  manager.activeLO = owner.prop_ActiveLO;
  manager.activeHI = owner.prop_ActiveHI;
  manager.strDatabasePath = owner.prop_DatabasePath;
  manager.Show(true);
  owner.prop_ActiveLO = manager.activeLO;
  owner.prop_ActiveHI = manager.activeHI;
  owner.getQuarantineMessages();
}

// Link 1 opens the support page and link 2 the site root.
void dlgTGOptions::lblLink_Click(int Index) { openLink(Index == 1 ? "/support" : ""); }

void dlgTGOptions::txtVersionNumber_Click() { openLink("/downloads"); }

void dlgTGOptions::openLink(const std::string& path) {
  const auto& shell = owner.env().shell;
  // Without a shell, nothing opens and nothing is reported.
  if (!shell) return;
  const std::string url = "https://" + owner.prop_WebHost + path;
  platform::withErrorExit([&] { shell->openUrl(url); }, [&](const platform::Error& e) { owner.reportError(e); });
}

}  // namespace tollgate
