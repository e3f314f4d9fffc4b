// The update check: at the end of start-up the add-in asks the product's web
// server for the newest version number and, when it is above its own, shows
// the notice form frmUpgradePatch with a link to the download page.
//
//   if (main.prop_CheckForUpdates != 0)
//     main.checkForUpdates(product::updateFileLocation(main.prop_WebHost), product::kVersionNumber);
//
// The location is a host and a path without a scheme ("www.tollgate.example/
// vck/o2007.txt"), split at its first "/"; the host may end in ":port"
// (80 otherwise). The reply counts only when the server answered 2xx and the
// body is exactly two fields separated by one ",": the leading digits of the
// first (blanks before them skipped) are the newest version number.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "forms/controls.h"

namespace tollgate {

class UpdateLayer;

namespace update {

// Each of the connect, send and receive time-outs of the request.
inline constexpr std::chrono::milliseconds kNetworkTimeout{30000};

// UpdateLayer::checkForUpdates with the request's time-outs given. True
// when the newer-version notice was shown. Never throws: network failures
// end the check quietly; a host without an HTTP client (or one that cannot
// set up a request) gets "Tollgate update check couldn't connect. ..."; any
// other error (a version number too large for 16 bits, a bad port in the
// location) is reported as "Error location [1050] Error [n] Description [ d ]".
// The busy cursor shows while the request runs.
bool checkForUpdates(UpdateLayer& main, const std::string& location, std::int16_t version,
                     std::chrono::milliseconds timeout);

}  // namespace update

// The newer-version notice. The check fills upText and linkPath after
// loading it, then shows it modally; either button unloads it.
class frmUpgradePatch : public FormModel {
 public:
  explicit frmUpgradePatch(UpdateLayer& owner);

  UpdateLayer& owner;
  Label upText{"upText"};
  CommandButton btnDetails{"btnDetails"};
  CommandButton btnOK{"btnOK"};
  // The page btnDetails opens, on the product's web site; empty after load.
  std::string linkPath;

  // The product's web site: https and the host of the WebHost setting.
  std::string siteAddress() const;

  // Opens siteAddress() + linkPath in the browser (a failure to start it is
  // reported with the trace report), then unloads the form.
  void btnDetails_Click();
  void btnOK_Click();

 protected:
  void Form_Load() override;
};

}  // namespace tollgate
