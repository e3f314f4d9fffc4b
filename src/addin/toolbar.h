// The add-in's toolbar in the explorer window and the explorer it watches:
// the parts of start-up that build them. The handlers that keep the buttons
// in step (EnableButtons, oActiveExplorer_*, oBtnOptions_Click) are members
// of TollgateMain (tollgate_main.h).
//
// The bar "Tollgate" carries, left to right:
//   Options | Approve, Approve Domain, Ban, Ban Domain | Challenge (or Scan)
// Every function here skips what fails and goes on: without an explorer
// window there is no bar and no buttons, and the handlers skip the missing
// ones.
#pragma once

namespace tollgate {

class TollgateMain;

// Takes the bar named "Tollgate" (exact case) from the active explorer's
// command bars, or adds one (top dock, temporary), into main.oToolbar, and
// restores the saved geometry when any of the four saved values is not 0.
void findOrCreateToolbar(TollgateMain& main);

// Adds the six buttons in front of whatever the bar holds, each disabled
// and subscribed to its click handler, shows the bar and disables them all
// (EnableButtons(false)).
void addToolbarButtons(TollgateMain& main);

// Holds the application's active explorer in main.oActiveExplorer and
// subscribes to its Close, FolderSwitch and SelectionChange events; the
// explorer held before is let go first.
void attachActiveExplorer(TollgateMain& main);

}  // namespace tollgate
