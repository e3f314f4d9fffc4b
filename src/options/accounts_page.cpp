// dlgTGOptions, Accounts page: the three contact lists, shown and changed
// straight in the database through the lists' owner (ContactLists). The
// page works only while the dialog holds the database connection.
#include <array>
#include <string_view>
#include <vector>

#include "challenge/challenge_layer.h"
#include "lists/contact_lists.h"
#include "options/contact_editor.h"
#include "options/options_dialog.h"

namespace tollgate {
namespace {

// The index of each name is its list index through listAt, so this order must match the page and
// tab order: Approved 0, Banned 1, Bulk 2.
constexpr std::array<const char*, 3> kListNames{"Approved", "Banned", "Bulk"};
// Rows are "email\tname", so the tab stop lines the names up in a second column.
constexpr int kNameTabStop = 120;

// Text up to the first tab; with no tab, the whole text.
std::string emailPart(const std::string& item) { return item.substr(0, item.find('\t')); }

std::string descriptionPart(const std::string& item) {
  const auto tab = item.find('\t');
  if (tab == std::string::npos || tab + 1 == item.size()) return "(description)";
  return item.substr(tab + 1);
}

// Banned words ("#", "$", "^", "!") belong to the Banned list alone and never move.
bool isBannedWord(const std::string& entry) {
  return !entry.empty() && std::string_view("#$^!").find(entry.front()) != std::string_view::npos;
}

// The page index is cast to ContactList as it stands.
ContactList listAt(int index) { return static_cast<ContactList>(index); }

// Copies the texts of the selected rows in list order, so later refills do not disturb the loop
// that uses them; the result is empty when nothing is selected.
std::vector<std::string> selectedItems(const ListBox& list) {
  std::vector<std::string> texts;
  for (const auto& item : list.items)
    if (item.selected) texts.push_back(item.text);
  return texts;
}

}  // namespace

// currentListIndex is set before the fill, because fillList reads the list to show from it and not
// from the box it is given. tabCtrl counts from 1, so its item 1 is page 0.
void dlgTGOptions::initListPages() {
  currentListIndex = 0;
  for (int i = frmPage.lbound(); i <= frmPage.ubound(); ++i) frmPage(i).visible = i == 0;
  tabCtrl.selectedItem = 1;
  populateListWithActive();
}

void dlgTGOptions::tabCtrl_Click() {
  const int index = tabCtrl.selectedItem - 1;
  if (index == currentListIndex) return;
  // The new page is shown before the old one is hidden, and the index is updated before fillList,
  // which reads it.
  frmPage(index).visible = true;
  frmPage(currentListIndex).visible = false;
  currentListIndex = static_cast<std::int16_t>(index);
  fillList(lstContacts(index));
  updateListButtons();
}

bool dlgTGOptions::fillList(ListBox& list) {
  list.clear();
  list.tabStops = {kNameTabStop};
  std::vector<std::string> rows;
  // false when there is no connection (the read is not tried) or when reading throws. Rows are
  // collected first, so a read that fails midway adds none.
  const bool read = dbConnection && platform::skipOnError([&] {
                      for (const auto& [email, name] : owner.lists().entries(listAt(currentListIndex)))
                        rows.push_back(email + "\t" + name);
                    });
  if (!read) {
    ui().msgBox("Database connection doesn't exist", platform::mb::kOkOnly);
    return false;
  }
  for (const auto& row : rows) list.addItem(row);
  return true;
}

// After a refill nothing is selected, so the buttons follow at once.
void dlgTGOptions::populateListWithActive() {
  fillList(lstContacts(currentListIndex));
  updateListButtons();
}

void dlgTGOptions::lstContacts_Click(int) { updateListButtons(); }

// For example, on Banned (page 1) with two rows selected: Remove, Approve and Bulk are on, while
// Edit and Ban are off.
void dlgTGOptions::updateListButtons() {
  const int page = currentListIndex;
  const int selected = lstContacts(page).selCount();
  btnNew(page).enabled = true;
  btnRemove(page).enabled = selected > 0;
  btnEdit(page).enabled = selected == 1;
  // A move leads to one of the other two lists.
  btnApprove(page).enabled = selected > 0 && page != 0;
  btnBan(page).enabled = selected > 0 && page != 1;
  btnBulk(page).enabled = selected > 0 && page != 2;
}

int dlgTGOptions::countMovableSelected() const {
  int movable = 0;
  for (const auto& item : lstContacts(currentListIndex).items)
    if (item.selected && !isBannedWord(emailPart(item.text))) ++movable;
  return movable;
}

// The index argument is ignored: each button fixes its target list.
void dlgTGOptions::btnApprove_Click(int) { moveSelected(0); }
void dlgTGOptions::btnBan_Click(int) { moveSelected(1); }
void dlgTGOptions::btnBulk_Click(int) { moveSelected(2); }

// An entry leaves its list only once the target list holds it: a rejected
// insert (the address is already there, the database refuses the write)
// keeps it where it was.
void dlgTGOptions::moveSelected(int target) {
  static constexpr std::array<const char*, 3> kVerbs{"approve", "ban", "bulk approve"};
  // The number asked about is the number that will be moved, because banned words are left out
  // here and again in the loop.
  const int movable = countMovableSelected();
  if (movable <= 0) {
    ui().msgBox("Only email addresses and domain contacts can be moved. None were selected.", platform::mb::kOkOnly);
    return;
  }
  if (ui().msgBox(
          std::string("Do you really want to ") + kVerbs[target] + " [ " + std::to_string(movable) + " ] contact(s)?",
          platform::mb::kYesNo) != platform::answer::kYes)
    return;
  // The connection is checked for each entry, so once it is gone every remaining entry is skipped,
  // but the list is still refilled.
  for (const auto& item : selectedItems(lstContacts(currentListIndex))) {
    const std::string email = emailPart(item);
    if (isBannedWord(email) || !dbConnection) continue;
    // The result of move is not examined; the refill below shows what the database now holds.
    owner.lists().move(listAt(currentListIndex), listAt(target), email, descriptionPart(item));
  }
  populateListWithActive();
}

// Unlike a move, this counts and removes banned words too.
void dlgTGOptions::btnRemove_Click(int) {
  const auto items = selectedItems(lstContacts(currentListIndex));
  if (ui().msgBox("Do you really want to delete [ " + std::to_string(items.size()) + " ] item(s)?",
                  platform::mb::kYesNo) != platform::answer::kYes)
    return;
  for (const auto& item : items) {
    // Each removal runs in its own skipOnError, so one that fails does not stop the rest.
    if (!dbConnection) break;
    platform::skipOnError([&] { owner.lists().remove(listAt(currentListIndex), emailPart(item)); });
  }
  populateListWithActive();
}

// Index is the page (0 to 2), and the editor counts lists from 1. A new entry passes its address
// twice because saveEntry, when not editing, uses the first.
void dlgTGOptions::btnNew_Click(int Index) {
  platform::withErrorExit(
      [&] {
        dlgEditNew editor(ui());
        editor.listItem = static_cast<std::int16_t>(Index + 1);
        editor.Load();
        editor.checkContact();
        editor.Show(true);
        if (editor.exitOK) saveEntry(false, editor.txtEmail.text, editor.txtEmail.text, editor.txtDescription.text);
        editor.Unload();
      },
      [&](const platform::Error& e) { owner.reportError(e); });
}

// Only the first selected row is edited; the Edit button is enabled only when exactly one is
// selected.
void dlgTGOptions::btnEdit_Click(int Index) {
  const auto items = selectedItems(lstContacts(currentListIndex));
  if (items.empty()) return;
  platform::withErrorExit(
      [&] {
        dlgEditNew editor(ui());
        editor.listItem = static_cast<std::int16_t>(Index + 1);
        editor.Load();
        // The old address is kept so that update can find the row even when the user changes it.
        const std::string oldAddress = emailPart(items.front());
        editor.txtEmail.setText(oldAddress);
        editor.txtDescription.setText(descriptionPart(items.front()));
        editor.checkContact();
        editor.Show(true);
        if (editor.exitOK) saveEntry(true, oldAddress, editor.txtEmail.text, editor.txtDescription.text);
        editor.Unload();
      },
      [&](const platform::Error& e) { owner.reportError(e); });
}

// Returns whether the named list holds the address; a name outside kListNames returns false
// without touching the database. The throw on a missing connection reaches the error handlers of
// btnNew_Click and btnEdit_Click, because saveEntry runs inside them.
bool dlgTGOptions::getEmailAndDescription(const std::string& listName, const std::string& address) {
  for (std::size_t i = 0; i < kListNames.size(); ++i) {
    if (listName != kListNames[i]) continue;
    if (!dbConnection) throw platform::Error(platform::errors::kObjectNotSet, "No connection to the contacts database");
    return owner.lists().contains(listAt(static_cast<int>(i)), address);
  }
  return false;
}

// Any index other than 0 or 1 is treated as the Bulk page.
std::pair<std::string, std::string> dlgTGOptions::otherListNames(int index) {
  switch (index) {
    case 0:
      return {"Banned", "Bulk"};
    case 1:
      return {"Approved", "Bulk"};
    default:
      return {"Banned", "Approved"};
  }
}

// The duplicate check looks at the address being stored: for an edit that
// is the new address, so a changed entry cannot land on a second list.
void dlgTGOptions::saveEntry(bool edit, const std::string& address, const std::string& newAddress,
                             const std::string& name) {
  const std::string& stored = edit ? newAddress : address;
  // Only the other two lists are checked; a duplicate on the current list is left to the database.
  const auto [first, second] = otherListNames(currentListIndex);
  for (const auto& listName : {first, second}) {
    if (getEmailAndDescription(listName, stored)) {
      ui().msgBox("Can't do! Email [ " + stored + " ] is already defined in [ " + listName + " ]",
                  platform::mb::kOkOnly);
      return;
    }
  }
  const ContactList list = listAt(currentListIndex);
  if (edit) {
    // An edit with an empty old address returns silently, without a refill.
    if (address.empty()) return;
    // Failures are swallowed, and the refill shows whether the change took.
    platform::skipOnError([&] { owner.lists().update(list, address, newAddress, name); });
  } else {
    if (address.empty()) {
      ui().msgBox("Email value cannot be empty.", platform::mb::kOkOnly);
      return;
    }
    platform::skipOnError([&] { owner.lists().insert(list, address, name); });
  }
  populateListWithActive();
}

}  // namespace tollgate
