// dlgEditNew: the small editor for one contact list entry, its value (an
// address, a "@domain" or a banned word marked by its leading character)
// and its description. It never touches the database: the opener reads
// the boxes and `exitOK` after it closes.
//
//   dlgEditNew editor(ui);
//   editor.listItem = 2;               // Banned; set before anything else
//   editor.Load();
//   editor.txtEmail.setText("!lottery");
//   editor.checkContact();             // selects the type the value shows
//   editor.Show(true);
//   if (editor.exitOK) save(editor.txtEmail.text, editor.txtDescription.text);
//   editor.Unload();
#pragma once

#include <cstdint>
#include <string>

#include "forms/controls.h"

namespace tollgate {

class dlgEditNew : public FormModel {
 public:
  explicit dlgEditNew(platform::Ui& ui);

  // The list the entry belongs to: 1 Approved, 2 Banned, 3 Bulk. Read when
  // the editor loads.
  std::int16_t listItem = 1;
  // True when the editor was closed with OK.
  bool exitOK = false;

  Label lblInfoType{"lblInfoType"};
  ComboBox cbInfoType{"cbInfoType"};
  Label lblEmail{"lblEmail"};
  TextBox txtEmail{"txtEmail"};
  Label lblDescription{"lblDescription"};
  TextBox txtDescription{"txtDescription"};
  CommandButton OKButton{"OKButton"};
  CommandButton CancelButton{"CancelButton"};

  // Selects the contact type that the leading character of txtEmail names
  // on this list, which brings the text in line with that type.
  void checkContact();
  // The validity test of OK: a domain or, on the Banned list, any prefixed
  // entry of at least 3 characters; otherwise a plain address.
  bool IsEMailAddress(const std::string& text) const;

  void cbInfoType_Click();
  void txtEmail_KeyUp(int keyAscii);
  void OKButton_Click();
  void CancelButton_Click();

 protected:
  void Form_Load() override;
};

}  // namespace tollgate
