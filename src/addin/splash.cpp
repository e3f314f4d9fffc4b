/*
 * Closes the splash form on the person's first click or key press.
 */
#include "addin/splash.h"

namespace tollgate {

frmSplash::frmSplash(platform::Ui& ui) : FormModel("frmSplash", ui) {}

void frmSplash::Form_Click() { Unload(); }

void frmSplash::Form_KeyPress(int) { Unload(); }

}  // namespace tollgate
