/*
 * Implements the template editors and the challenge list dialog. Both editors fill a keyword list
 * whose selected entry shows its help text and inserts its text into the message, check their
 * fields on OK, and hide with exitOK set. The caller must Load the editor, set its boxes, Show it
 * modally, read exitOK and the boxes, then Unload it. dlgChallenges lists the TTGMESSAGES rows by
 * TYPE, 0 on the text page and 1 on the picture page, and holds its own connection from load until
 * close. It runs each database step inside withErrorExit so that failures reach the owner's
 * reportError, and it refills both lists after every write.
 */
#include "options/template_editors.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "challenge/challenge_layer.h"
#include "diag/stack.h"
#include "platform/error.h"

namespace tollgate {
namespace {

// The subject plus an inserted keyword must stay under this many characters; reaching exactly 250
// is refused because the check uses >=.
constexpr std::size_t kSubjectLimit = 250;
// Key code and Shift bit tested by Form_KeyDown for Ctrl+Tab.
constexpr int kKeyTab = 9;
constexpr int kCtrlMask = 2;

// Characters, not bytes: a subject in any script gets the same room.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (bytes C3 A9)
  // counts as one character and "abc" as three.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

const TemplateKeyword* selectedKeyword(const ListBox& list, const std::vector<TemplateKeyword>& keywords) {
  // A listIndex of -1 (nothing selected) or one past the table gives nullptr, so the callers below
  // then do nothing.
  if (list.listIndex < 0 || list.listIndex >= static_cast<int>(keywords.size())) return nullptr;
  return &keywords[static_cast<std::size_t>(list.listIndex)];
}

void fillKeywordList(ListBox& list, const std::vector<TemplateKeyword>& keywords) {
  list.clear();
  for (const auto& keyword : keywords) list.addItem(keyword.name);
}

void showKeywordHelp(const ListBox& list, const std::vector<TemplateKeyword>& keywords, TextBox& helpBox) {
  // With no selection the help box keeps its current text.
  if (const auto* keyword = selectedKeyword(list, keywords)) helpBox.setText(keyword->help);
}

void insertKeyword(const ListBox& list, const std::vector<TemplateKeyword>& keywords, TextBox& target) {
  if (const auto* keyword = selectedKeyword(list, keywords)) target.setSelText(keyword->inserts);
}

// Returns true, after showing the message, when the text is empty, so the caller returns at once.
// The text is not trimmed, so a subject of only blanks gets through.
bool refuseEmpty(platform::Ui& ui, const std::string& text, const char* message) {
  if (!text.empty()) return false;
  ui.msgBox(message, platform::mb::kOkOnly, platform::kDefaultTitle);
  return true;
}

// TYPE was written as a number by some versions and as text by others.
std::int64_t typeOf(const platform::Variant& value) {
  // An integer is kept as is and a real is truncated (1.9 gives 1). Text is parsed by atoll ("1"
  // gives 1, "x" gives 0), and any other kind of value gives 0.
  if (value.isInteger()) return value.integer();
  if (value.isReal()) return static_cast<std::int64_t>(value.real());
  return value.isText() ? std::atoll(value.text().c_str()) : 0;
}

}  // namespace

// --- dlgChallengeEditor ---

const std::vector<TemplateKeyword>& dlgChallengeEditor::keywords() {
  // Built once on first call and shared by every editor. Its order is the order of lstKeywords,
  // which lets selectedKeyword map listIndex straight onto this vector.
  static const std::vector<TemplateKeyword> list{
      {"Email subject", "#email_subject#",
       "Email subject keyword inserts the SUBJECT text of the quarantined email into the challenge email."},
      {"Email recipient", "#email_recipient#",
       "Email recipient keyword inserts the name of the recipient in the quarantined email into the challenge "
       "email."},
      {"Days quarantined", "#tg_days_waiting#",
       "Days quarantined inserts the number of days before the quarantined email will expire."},
      {"TG signature", "#tg_signature#",
       "Insert Tollgate subject signature in the challenge email \r\n 'TG![sender]-'"},
      {"Codeword", kCodewordBlock,
       "Insert 'blank_line/codeword/blank_line' into challenge email - REQUIRED for low security messages."},
  };
  return list;
}

dlgChallengeEditor::dlgChallengeEditor(platform::Ui& ui) : FormModel("dlgChallengeEditor", ui) {
  caption = " Tollgate Challenge Editor";
  lblTitle.caption = "Item Name";
  lblMessage.caption = "Challenge Subject Line && Message Body Text";
  txtKeyword.locked = true;
  btnInsertSubject.caption = "<- Insert Subject Keyword";
  btnInsert.caption = "<- Insert Body Keyword";
  OKButton.caption = "OK";
  CancelButton.caption = "Cancel";
  lstKeywords.onClick = [this] { lstKeywords_Click(); };
  txtMessageSubject.onGotFocus = [this] { txtMessageSubject_GotFocus(); };
  btnInsertSubject.onClick = [this] { btnInsertSubject_Click(); };
  btnInsert.onClick = [this] { btnInsert_Click(); };
  OKButton.onClick = [this] { OKButton_Click(); };
  CancelButton.onClick = [this] { CancelButton_Click(); };
}

void dlgChallengeEditor::Form_Load() { fillKeywordList(lstKeywords, keywords()); }

void dlgChallengeEditor::lstKeywords_Click() { showKeywordHelp(lstKeywords, keywords(), txtKeyword); }

void dlgChallengeEditor::txtMessageSubject_GotFocus() {
  txtKeyword.setText("The challenge email subject line must include the word CODEWORD.");
}

void dlgChallengeEditor::btnInsertSubject_Click() {
  const auto* keyword = selectedKeyword(lstKeywords, keywords());
  if (!keyword) return;
  // Only the lengths of the current subject and the keyword are added. For example, a
  // 240-character subject plus "#email_subject#" (15) makes 255, so the insert is refused.
  if (characterCount(txtMessageSubject.text) + characterCount(keyword->inserts) >= kSubjectLimit) {
    ui().msgBox("Can't do! Message subject line must be less then 250 characters long", platform::mb::kOkOnly,
                platform::kDefaultTitle);
    return;
  }
  txtMessageSubject.setSelText(keyword->inserts);
}

void dlgChallengeEditor::btnInsert_Click() { insertKeyword(lstKeywords, keywords(), txtMessage); }

void dlgChallengeEditor::OKButton_Click() {
  if (refuseEmpty(ui(), txtMessageSubject.text, "Message subject line cannot be empty")) return;
  // The search is case-sensitive, so a subject that holds only "codeword" in lower case is
  // refused.
  if (txtMessageSubject.text.find("CODEWORD") == std::string::npos) {
    ui().msgBox("Message subject line doesn't contain the word CODEWORD", platform::mb::kOkOnly,
                platform::kDefaultTitle);
    return;
  }
  if (refuseEmpty(ui(), txtTitle.text, "Title cannot be empty")) return;
  if (refuseEmpty(ui(), txtMessage.text, "Message cannot be empty")) return;
  // Only text challenges must carry kCodewordBlock in the body. btnNew and btnEdit set
  // isPictureChallenge before Show, so it is known by the time OK runs.
  if (!isPictureChallenge && txtMessage.text.find(kCodewordBlock) == std::string::npos) {
    ui().msgBox("No properly formatted codeword found.", platform::mb::kOkOnly, platform::kDefaultTitle);
    return;
  }
  // The form is hidden, not unloaded, so after the modal Show returns the caller can still read
  // exitOK and the text boxes.
  exitOK = true;
  Hide();
}

void dlgChallengeEditor::CancelButton_Click() {
  exitOK = false;
  Hide();
}

// --- dlgMessageApproved ---

const std::vector<TemplateKeyword>& dlgMessageApproved::keywords() {
  static const std::vector<TemplateKeyword> list{
      {"Your display name", "#email_uname#", "Inserts your display name into outgoing message."},
      {"Sender's display name", "#email_sname#", "Inserts sender's display name into outgoing message."},
      {"Sender's email address", "#email_saddress#", "Inserts sender's email address into outgoing message."},
  };
  return list;
}

dlgMessageApproved::dlgMessageApproved(platform::Ui& ui) : FormModel("dlgMessageApproved", ui) {
  caption = "Sender Approved Notification Message";
  lblTitle.caption = "Message Title";
  txtKeyword.locked = true;
  btnInsert.caption = "<- Insert Keyword";
  OKButton.caption = "OK";
  CancelButton.caption = "Cancel";
  lstKeywords.onClick = [this] { lstKeywords_Click(); };
  btnInsert.onClick = [this] { btnInsert_Click(); };
  OKButton.onClick = [this] { OKButton_Click(); };
  CancelButton.onClick = [this] { CancelButton_Click(); };
}

void dlgMessageApproved::Form_Load() { fillKeywordList(lstKeywords, keywords()); }

void dlgMessageApproved::lstKeywords_Click() { showKeywordHelp(lstKeywords, keywords(), txtKeyword); }

void dlgMessageApproved::btnInsert_Click() { insertKeyword(lstKeywords, keywords(), txtMessage); }

void dlgMessageApproved::OKButton_Click() {
  if (refuseEmpty(ui(), txtTitle.text, "Title cannot be empty")) return;
  if (refuseEmpty(ui(), txtMessage.text, "Message cannot be empty")) return;
  exitOK = true;
  Hide();
}

void dlgMessageApproved::CancelButton_Click() {
  exitOK = false;
  Hide();
}

// --- dlgChallenges ---

dlgChallenges::dlgChallenges(ChallengeLayer& owner) : FormModel("dlgChallenges", *owner.env().ui), owner_(owner) {
  caption = " Tollgate Challenges";
  tabCtrl.tabs = {"Text Challenges", "Picture Challenges"};
  tabCtrl.toolTips = {"Low security challenges", "High security challenges"};
  btnNew.caption = "&New..";
  btnEdit.caption = "&Edit/View..";
  btnRemove.caption = "&Remove";
  cmdOK.caption = "Close";
  tabCtrl.onClick = [this] { tabCtrl_Click(); };
  for (int i = 0; i <= 1; ++i) {
    lstContacts(i).onClick = [this, i] { lstContacts_Click(i); };
    lstContacts(i).onDblClick = [this, i] { lstContacts_DblClick(i); };
  }
  btnNew.onClick = [this] { btnNew_Click(); };
  btnEdit.onClick = [this] { btnEdit_Click(); };
  btnRemove.onClick = [this] { btnRemove_Click(); };
  cmdOK.onClick = [this] { cmdOK_Click(); };
}

void dlgChallenges::Form_Load() {
  // Tab items count from 1, so item 1 is page 0. This matches Form_KeyDown's % 2 + 1 and the
  // initial page visibility.
  tabCtrl.selectedItem = 1;
  frmPage(0).visible = true;
  frmPage(1).visible = false;
  platform::withErrorExit(
      [&] {
        connectToDatabase();
        fillLists();
      },
      [&](const platform::Error& e) { owner_.reportError(e); });
  // Runs even when connecting or filling failed, so Edit and Remove follow whatever the lists
  // hold, possibly nothing.
  updateButtons();
}

void dlgChallenges::Form_Unload() { closeConnection(); }

void dlgChallenges::connectToDatabase() {
  // Drops any earlier connection first, so loading again never holds two connections.
  closeConnection();
  std::error_code ec;
  // With an empty or missing path the dialog gets no connection: fillList then does nothing and
  // db() throws on every button. The error_code overload of exists does not throw.
  if (strDatabasePath.empty() || !std::filesystem::exists(strDatabasePath, ec)) {
    ui().msgBox("Database path not found", platform::mb::kOkOnly);
    return;
  }
  auto connection = owner_.env().database->createConnection();
  connection->Open(strDatabasePath);
  // Stored only after Open returned, so an Open that throws leaves connection_ null.
  connection_ = std::move(connection);
}

void dlgChallenges::closeConnection() {
  if (!connection_) return;
  // An error from Close is ignored, and the pointer is reset either way.
  platform::skipOnError([&] { connection_->Close(); });
  connection_.reset();
}

platform::Connection& dlgChallenges::db() {
  // Throws rather than dereferencing null; the withErrorExit wrappers hand this error to
  // reportError.
  if (!connection_)
    throw platform::Error(platform::errors::kObjectNotSet, "No connection to the database " + strDatabasePath);
  return *connection_;
}

// A refill may leave no line selected (the active template was removed), so
// Edit and Remove follow the lists afterwards.
void dlgChallenges::fillLists() {
  fillList(0);
  fillList(1);
  updateButtons();
}

// The rows are read before the list changes, so a failing read leaves the
// list as it was.
void dlgChallenges::fillList(int type) {
  if (!connection_) return;
  std::vector<std::pair<std::string, long>> lines;
  auto rs = connection_->Execute("SELECT ID, TITLE FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID", {type});
  for (; !rs->Eof(); rs->MoveNext())
    lines.emplace_back(rs->Field("TITLE").toText(), static_cast<long>(rs->Field("ID").integer()));
  rs->Close();

  ListBox& list = lstContacts(type);
  list.clear();
  for (const auto& [title, id] : lines) list.addItem(title, id);
  // The remembered position is restored only while it is still inside the list; otherwise no line
  // is selected and updateButtons disables Edit and Remove.
  if (activePosition(type) >= 0 && activePosition(type) < list.listCount()) list.setListIndex(activePosition(type));
}

void dlgChallenges::updateButtons() {
  const bool selected = lstContacts(currentPage()).listIndex >= 0;
  btnEdit.enabled = selected;
  btnRemove.enabled = selected;
}

void dlgChallenges::tabCtrl_Click() {
  for (int i = 0; i <= 1; ++i) frmPage(i).visible = i == currentPage();
  updateButtons();
}

void dlgChallenges::lstContacts_Click(int Index) {
  // A click that leaves no line selected keeps the position remembered earlier.
  if (lstContacts(Index).listIndex >= 0)
    activePosition(Index) = static_cast<std::int16_t>(lstContacts(Index).listIndex);
  updateButtons();
}

// A double click acts as the Edit button on the current page.
void dlgChallenges::lstContacts_DblClick(int) { btnEdit.click(); }

void dlgChallenges::Form_KeyDown(int KeyCode, int Shift) {
  // Ctrl+Tab toggles between the pages: item 1 goes to 2 and item 2 goes to 1.
  if (KeyCode == kKeyTab && (Shift & kCtrlMask) != 0) tabCtrl.select(tabCtrl.selectedItem % 2 + 1);
}

void dlgChallenges::btnNew_Click() {
  platform::withErrorExit(
      [&] {
        auto& connection = db();
        const int type = currentPage();
        dlgChallengeEditor editor(ui());
        editor.Load();
        editor.txtMessageSubject.setText(kNewChallengeSubject);
        editor.isPictureChallenge = type == 1;
        editor.Show(true);
        if (editor.exitOK) {
          connection.Execute("INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE, MESSAGESUBJECT) VALUES (?, ?, ?, ?)",
                             {editor.txtTitle.text, editor.txtMessage.text, type, editor.txtMessageSubject.text});
          // Remembers the old count, which is the position the new row takes when its ID sorts
          // after every existing row of that type.
          activePosition(type) = static_cast<std::int16_t>(lstContacts(type).listCount());
          fillLists();
        }
        editor.Unload();
      },
      [&](const platform::Error& e) { owner_.reportError(e); });
}

void dlgChallenges::btnEdit_Click() {
  const ListBox& list = lstContacts(currentPage());
  if (list.listIndex < 0) return;
  // The ID comes from the itemData that fillList stored for the line. It is read before any
  // database call.
  const long id = list.items[static_cast<std::size_t>(list.listIndex)].itemData;
  platform::withErrorExit(
      [&] {
        auto rs = db().OpenUpdatable("SELECT ID, TITLE, MESSAGE, TYPE, MESSAGESUBJECT FROM TTGMESSAGES WHERE ID = ?",
                                     {std::int64_t{id}});
        // The row may have been removed since the last refill; the error goes to reportError and
        // no editor opens.
        if (rs->Eof())
          throw platform::Error(platform::errors::kNoCurrentRecord,
                                "Template " + std::to_string(id) + " no longer exists");
        dlgChallengeEditor editor(ui());
        editor.Load();
        editor.txtTitle.setText(rs->Field("TITLE").toText());
        editor.txtMessage.setText(rs->Field("MESSAGE").toText());
        const auto subject = rs->Field("MESSAGESUBJECT");
        // An empty stored subject falls back to the new-challenge subject, giving the editor's
        // CODEWORD check a starting text.
        editor.txtMessageSubject.setText(subject.isEmpty() ? kNewChallengeSubject : subject.toText());
        editor.isPictureChallenge = typeOf(rs->Field("TYPE")) == 1;
        editor.Show(true);
        if (editor.exitOK) {
          rs->SetField("TITLE", editor.txtTitle.text);
          rs->SetField("MESSAGE", editor.txtMessage.text);
          rs->SetField("MESSAGESUBJECT", editor.txtMessageSubject.text);
          // Writes back only when the editor returned OK; on Cancel the recordset is just closed.
          rs->Update();
          fillLists();
        }
        editor.Unload();
        rs->Close();
      },
      [&](const platform::Error& e) { owner_.reportError(e); });
}

void dlgChallenges::btnRemove_Click() {
  const ListBox& list = lstContacts(currentPage());
  if (list.listIndex < 0) return;
  const auto& line = list.items[static_cast<std::size_t>(list.listIndex)];
  // Any answer other than Yes leaves the template in place.
  if (ui().msgBox("Remove [ " + line.text + " ] challenge message?", platform::mb::kYesNo) != platform::answer::kYes)
    return;
  const long id = line.itemData;
  platform::withErrorExit(
      [&] {
        db().Execute("DELETE FROM TTGMESSAGES WHERE ID = ?", {std::int64_t{id}});
        // The remembered position is left as it was. When it now points past the end, fillList
        // selects nothing and the buttons are disabled.
        fillLists();
      },
      [&](const platform::Error& e) { owner_.reportError(e); });
}

void dlgChallenges::cmdOK_Click() {
  // Form_Unload calls closeConnection again; that second call returns at once because connection_
  // is already null.
  closeConnection();
  Unload();
}

}  // namespace tollgate
