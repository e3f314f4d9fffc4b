// dlgChooseAddresses: the modal dialog in which the person picks, from the
// addresses of one message, those a command acts on. Each line of lstItems is
// an address, a tab, and a name.
//
//   dlgChooseAddresses chooser(ui);          // loads: exitOK false
//   chooser.configureList(message, true);    // the sender first, selected
//   chooser.Show(true);
//   if (chooser.exitOK)
//     for (auto& line : chooser.lstItems.items)
//       if (line.selected) use(dlgChooseAddresses::parseAddress(line.text),
//                              dlgChooseAddresses::parseDescription(line.text));
//   chooser.Unload();
#pragma once

#include <functional>
#include <string>

#include "forms/controls.h"

namespace tollgate {

class CMailItem;

class dlgChooseAddresses : public FormModel {
 public:
  // The list's one tab stop, in dialog units: where the name column starts.
  static constexpr int kNameTabStop = 120;
  // The product bitmap, resource 101 of the add-in.
  static constexpr const char* kProductBitmap = "res:101";

  // Creating the dialog loads it. Its caption is "Approve Sender(s)"; a
  // caller may replace it before showing it.
  explicit dlgChooseAddresses(platform::Ui& ui);

  ListBox lstItems{"lstItems"};
  CommandButton btnSelectAll{"btnSelectAll"};
  CommandButton btnDeselectAll{"btnDeselectAll"};
  CommandButton OKButton{"OKButton"};
  CommandButton CancelButton{"CancelButton"};
  PictureBox tollgatePic{"tollgatePic"};

  // True only after OK with at least one line selected.
  bool exitOK = false;

  // Fills lstItems: with includeSender, the sender (address as stored, then
  // display name) first and selected; then every recipient whose address
  // entry is "SMTP", not selected. Addresses for which `isOwnAddress` is
  // true are not offered. Platform errors reach the caller.
  void configureList(const CMailItem& emailItem, bool includeSender,
                     const std::function<bool(const std::string&)>& isOwnAddress = {});

  // The text before the first tab; the whole line when it has none.
  static std::string parseAddress(const std::string& line);
  // The text after the first tab; empty when the line has none.
  static std::string parseDescription(const std::string& line);

 protected:
  void Form_Load() override;

 private:
  void selectAll(bool selected);
};

}  // namespace tollgate
