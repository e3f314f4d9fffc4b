// TollgateMain: the main object. It owns every long-lived thing of the
// add-in (the mail client's references and event subscriptions, the
// folders, the toolbar, the contact lists, the settings and the trace
// stack) and every operation of the system is one of its member functions.
// It is built of one layer per system folder (core/core_layer.h tells how
// they stack); this top layer holds start-up, shut-down, the version and
// the toolbar. Each layer's header gives the contracts of its members.
//
// Failure styles: "skips failing steps" means a platform Error of a step is
// swallowed and the next step runs; "never throws" means no platform Error
// leaves the call. Command handlers end a failure with reportError.
//
// All calls come on the one event-loop thread, one event at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/environment.h"
#include "update/update_layer.h"

namespace tollgate {

class TollgateMain : public UpdateLayer {
 public:
  explicit TollgateMain(tollgate::platform::Environment env);
  ~TollgateMain() override;

  // --- addin/startup.cpp ---
  // Start-up: loads the settings, opens the database, takes the folders,
  // builds the toolbar, fills the caches, screens the unread Inbox and runs
  // the update check. Skips failing steps; the buttons are enabled at the end.
  void InitHandler(std::shared_ptr<tollgate::platform::Application> application, const std::string& sProgID);
  // Shut-down: saves the toolbar place, expires held mail and saves the
  // settings (purgeExpired), drops the caches, the subscriptions and the
  // database connection. Skips failing steps.
  void Tollgate_Close();

  // --- addin/toolbar.cpp ---
  // Enables or disables every toolbar button; enabling waits for the end
  // of start-up.
  void EnableButtons(bool enabled);
  // Stops watching the explorer that closes.
  void oActiveExplorer_Close();
  // The buttons follow the newly shown folder; never throws.
  void oActiveExplorer_FolderSwitch();
  // Enables the buttons for the selection (one or more, exactly one) and
  // names the challenge button "&Challenge" in Quarantined, else "&Scan".
  // A failure ends in reportError.
  void oActiveExplorer_SelectionChange();
  // Shows the options dialog, then refills the caches, saves the settings
  // (purgeExpired) and screens the quarantine again. Skips failing steps.
  void oBtnOptions_Click();
  // True while the active explorer shows Quarantined or Prescreened; false
  // when that cannot be read.
  bool isQuarantineView() override;
};

}  // namespace tollgate
