/*
 * Behaviour of the entry editor: the type combo and the value box keep each other in line, and OK
 * checks the value before the editor closes. Form_Load offers types by listItem. checkContact runs
 * on every key release and selects the type that the value's leading character names. Selecting a
 * type runs cbInfoType_Click, which rewrites that character. OK asks IsEMailAddress, which uses
 * isPlainAddress for anything without a prefix, and it needs a description before it sets exitOK.
 */
#include "options/contact_editor.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "message/address_utils.h"
#include "platform/text.h"

namespace tollgate {
namespace {

// "@" marks a domain and the other four mark banned words, in the same order as the last five
// entries of kContactTypes.
constexpr std::string_view kPrefixes = "@#$^!";

struct ContactType {
  const char* caption;
  char prefix;  // 0: none
};

// The combo shows these in this order, and checkContact relies on it: a banned word's type is 2
// plus the position of its mark in "#$^!", so "$" gives 3.
constexpr std::array<ContactType, 6> kContactTypes{{
    {"Email address", 0},
    {"Domain", '@'},
    {"Banned word in email address", '#'},
    {"Banned word in sender name", '$'},
    {"Banned word in email address or sender name", '^'},
    {"Banned word in email address, sender name, subject, or email text", '!'},
}};

bool hasPrefix(const std::string& text) {
  return !text.empty() && kPrefixes.find(text.front()) != std::string_view::npos;
}

// A plain address: one "@" that is not at either end, a "." that is not at
// either end, only letters, digits and "@.-_", and a top-level part of at
// most three characters.
bool isPlainAddress(const std::string& text) {
  if (std::count(text.begin(), text.end(), '@') != 1) return false;
  const auto at = text.find('@');
  const auto dot = text.find('.');
  if (dot == std::string::npos) return false;
  // Only the first "." is tested against the ends, and it may come before the "@".
  if (at == 0 || at == text.size() - 1 || dot == 0 || dot == text.size() - 1) return false;
  for (char c : text) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool allowed = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '@' ||
                         lower == '.' || lower == '-' || lower == '_';
    if (!allowed) return false;
  }
  // The ending is cut from the last four characters. With no dot among them all four are kept, so
  // the length alone sends the value to hasTopLevelDomain.
  std::string ending = text.substr(text.size() - std::min<std::size_t>(4, text.size()));
  if (const auto lastDot = ending.rfind('.'); lastDot != std::string::npos) ending = ending.substr(lastDot + 1);
  // Short endings as before; longer ones when they are top-level domains.
  return ending.size() < 4 || hasTopLevelDomain(text);
}

}  // namespace

// Each handler is bound here, so the combo and box events reach the member functions only through
// these lambdas.
dlgEditNew::dlgEditNew(platform::Ui& ui) : FormModel("dlgEditNew", ui) {
  caption = " Contact Information";
  lblInfoType.caption = "Contact type";
  lblEmail.caption = "Contact";
  lblDescription.caption = "Description";
  OKButton.caption = "OK";
  CancelButton.caption = "Cancel";
  cbInfoType.onClick = [this] { cbInfoType_Click(); };
  txtEmail.onKeyUp = [this](int keyAscii) { txtEmail_KeyUp(keyAscii); };
  OKButton.onClick = [this] { OKButton_Click(); };
  CancelButton.onClick = [this] { CancelButton_Click(); };
}

void dlgEditNew::Form_Load() {
  // Approved offers Email address and Domain, Banned offers all six, and Bulk or any other value
  // offers only Email address.
  const int offered = listItem == 1 ? 2 : listItem == 2 ? 6 : 1;
  cbInfoType.clear();
  for (int i = 0; i < offered; ++i) cbInfoType.addItem(kContactTypes[i].caption);
  // On a list with one type, the combo is fixed at Email address and cannot be changed.
  if (listItem != 1 && listItem != 2) {
    cbInfoType.setListIndex(0);
    cbInfoType.enabled = false;
  }
}

void dlgEditNew::checkContact() {
  load();
  const std::string& text = txtEmail.text;
  const char first = text.empty() ? '\0' : text.front();
  int position = 0;
  // Only Approved and Banned read prefixes. On Banned, "$viagra" selects position 3. On Approved,
  // "#x" selects position 0, and that type then removes the "#".
  if (listItem == 1 || listItem == 2) {
    if (first == '@') {
      position = 1;
    } else if (listItem == 2 && first != '\0') {
      const auto at = std::string_view("#$^!").find(first);
      if (at != std::string_view::npos) position = 2 + static_cast<int>(at);
    }
  }
  cbInfoType.setListIndex(position);
}

void dlgEditNew::cbInfoType_Click() {
  const int position = cbInfoType.listIndex;
  // Nothing is selected (-1) or the index is past the table: the text is left as it is.
  if (position < 0 || position >= static_cast<int>(kContactTypes.size())) return;
  std::string text = txtEmail.text;
  const char prefix = kContactTypes[position].prefix;
  if (prefix == 0) {
    if (hasPrefix(text)) text.erase(0, 1);
  } else if (hasPrefix(text) && text.front() != prefix) {
    text.front() = prefix;
  } else if (text.empty() || text.front() != prefix) {
    text.insert(text.begin(), prefix);
  }
  txtEmail.setText(text);
}

void dlgEditNew::txtEmail_KeyUp(int) { checkContact(); }

bool dlgEditNew::IsEMailAddress(const std::string& text) const {
  const std::string trimmed = platform::trimSpaces(text);
  // Fewer than 3 characters after trimming never passes, whatever the list or prefix.
  if (trimmed.size() < 3) return false;
  // On Banned, a prefixed value of 3 or more characters passes with no further check.
  if (listItem == 2 && hasPrefix(txtEmail.text)) return true;
  // A "@domain" passes on any list without the plain-address test.
  if (trimmed.front() == '@') return true;
  return isPlainAddress(trimmed);
}

void dlgEditNew::OKButton_Click() {
  if (!IsEMailAddress(txtEmail.text)) {
    ui().msgBox("Contact value is not valid", platform::mb::kOkOnly);
    return;
  }
  // An empty description keeps the editor open, just as an invalid value does.
  if (txtDescription.text.empty()) {
    ui().msgBox("Description is required", platform::mb::kOkOnly);
    return;
  }
  exitOK = true;
  Hide();
}

void dlgEditNew::CancelButton_Click() {
  exitOK = false;
  Hide();
}

}  // namespace tollgate
