// frmUpgradePatch: the newer-version notice and its two buttons.
#include "diag/stack.h"
#include "platform/shell.h"
#include "update/update_check.h"
#include "update/update_layer.h"

namespace tollgate {

frmUpgradePatch::frmUpgradePatch(UpdateLayer& owner) : FormModel("frmUpgradePatch", *owner.env().ui), owner(owner) {
  caption = " Tollgate Update Manager";
  btnDetails.caption = "&Take me there...";
  btnOK.caption = "&Ignore";
  btnDetails.onClick = [this] { btnDetails_Click(); };
  btnOK.onClick = [this] { btnOK_Click(); };
}

// Downloads come over https even though the version file itself is fetched
// over plain http: whoever can tamper with the one must not be able to
// hand out the other.
std::string frmUpgradePatch::siteAddress() const { return "https://" + owner.prop_WebHost; }

void frmUpgradePatch::Form_Load() { linkPath.clear(); }

void frmUpgradePatch::btnDetails_Click() {
  const auto& shell = owner.env().shell;
  if (shell)
    platform::withErrorExit([&] { shell->openUrl(siteAddress() + linkPath); },
                            [&](const platform::Error& e) { owner.oStack().ShowError(e, ""); });
  Unload();
}

void frmUpgradePatch::btnOK_Click() { Unload(); }

}  // namespace tollgate
