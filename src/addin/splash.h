// frmSplash: the picture shown while the add-in starts. It has no function
// beyond being on screen; a click or a key press closes it early.
//
//   auto splash = std::make_shared<frmSplash>(ui);
//   splash->Show(false);          // modeless: start-up goes on
//   splash->splash.picture = frmSplash::kSplashBitmap;
//   ...
//   if (splash->isLoaded()) splash->Unload();
#pragma once

#include "forms/controls.h"

namespace tollgate {

class frmSplash : public FormModel {
 public:
  // The splash image: resource 107 of the add-in. Hosts that draw forms map
  // the name to their own picture.
  static constexpr const char* kSplashBitmap = "res:107";

  explicit frmSplash(platform::Ui& ui);

  PictureBox splash{"splash"};

  // The person clicks the splash or presses a key: it closes.
  void Form_Click();
  void Form_KeyPress(int keyAscii);
};

}  // namespace tollgate
