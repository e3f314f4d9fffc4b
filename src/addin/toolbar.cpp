/*
 * Builds and drives the add-in's toolbar. findOrCreateToolbar reuses a bar found by name or adds a
 * temporary one, then restores the saved place; addToolbarButtons needs that bar and adds the
 * kButtons buttons, all disabled. attachActiveExplorer subscribes to the explorer's Close,
 * FolderSwitch and SelectionChange events, and SelectionChange sets which buttons are enabled.
 * EnableButtons(true) has effect only once bInitialized is set, which InitHandler does at its end.
 */
#include "addin/toolbar.h"

#include <memory>

#include "addin/tollgate_main.h"
#include "commands/commands.h"
#include "options/options_dialog.h"

namespace tollgate {

using platform::CommandBarButton;
using platform::skipOnError;

namespace {

constexpr const char* kToolbarName = "Tollgate";

struct ButtonSpec {
  EventMember<CommandBarButton> TollgateMain::*member;
  const char* caption;
  const char* tooltip;
  int faceId;
  bool beginGroup;
  void (TollgateMain::*onClick)();
};

// Each button goes to the front of the bar, so the bar reads these right to
// left. The tips break with a lone carriage return. Every caption has an
// accelerator of its own: Ban Domain once shared Alt+B with Ban, and a
// shared key runs neither.
const ButtonSpec kButtons[] = {
    {&TollgateMain::oBtnChallenge, "&Challenge", "Challenge or scan selected email sender(s)", 349, true,
     &TollgateMain::oBtnChallenge_Click},
    {&TollgateMain::oBtnBanDomain, "Ban Do&main", "Ban all senders \rfrom a domain", 348, false,
     &TollgateMain::oBtnBanDomain_Click},
    {&TollgateMain::oBtnBan, "&Ban", "Ban sender(s) \rfor selected email(s)", 323, false, &TollgateMain::oBtnBan_Click},
    {&TollgateMain::oBtnApproveDomain, "Approve &Domain", "Approve all sender(s)\rfrom this domain", 324, false,
     &TollgateMain::oBtnApproveDomain_Click},
    {&TollgateMain::oBtnApprove, "&Approve", "Approve sender(s) \rfor selected email(s)", 322, true,
     &TollgateMain::oBtnApprove_Click},
    {&TollgateMain::oBtnOptions, "&Options...", "Set Tollgate Options", 329, false, &TollgateMain::oBtnOptions_Click},
};

// When all four saved values are zero, the bar stays where the client put it. Otherwise the
// position decides which values apply: row and top for a side bar, row and left for a top or
// bottom bar, top and left for anything else.
void restoreGeometry(TollgateMain& main, platform::CommandBar& bar) {
  if (main.prop_lToolbarPosition == 0 && main.prop_lToolbarIndex == 0 && main.prop_lToolbarTop == 0 &&
      main.prop_lToolbarLeft == 0)
    return;
  bar.SetPosition(main.prop_lToolbarPosition);
  switch (main.prop_lToolbarPosition) {
    case platform::kBarLeft:
    case platform::kBarRight:
      bar.SetRowIndex(main.prop_lToolbarIndex);
      bar.SetTop(main.prop_lToolbarTop);
      break;
    case platform::kBarTop:
    case platform::kBarBottom:
      bar.SetRowIndex(main.prop_lToolbarIndex);
      bar.SetLeft(main.prop_lToolbarLeft);
      break;
    default:  // floating
      bar.SetTop(main.prop_lToolbarTop);
      bar.SetLeft(main.prop_lToolbarLeft);
      break;
  }
  bar.SetVisible(true);
}

void addButton(TollgateMain& main, const ButtonSpec& button) {
  auto& member = main.*button.member;
  // Resetting first ends the subscriptions of any button the member held before, so a second call
  // does not add a second Click handler.
  member.reset();
  member.object = main.oToolbar->Controls().Add(platform::kControlButton, 1, false);
  // main is captured by reference; Tollgate_Close resets every button member, which ends this
  // subscription.
  member.subscriptions.push_back(member->Click().subscribe([&main, onClick = button.onClick] { (main.*onClick)(); }));
  member->SetCaption(button.caption);
  member->SetTooltipText(button.tooltip);
  // Each button starts disabled and is enabled only through EnableButtons or a selection change
  // after start-up.
  member->SetEnabled(false);
  member->SetStyle(platform::kButtonIconAndCaption);
  member->SetFaceId(button.faceId);
  member->SetVisible(true);
  member->SetOnAction("<!" + main.progId + ">");
  if (button.beginGroup) member->SetBeginGroup(true);
}

}  // namespace

void findOrCreateToolbar(TollgateMain& main) {
  skipOnError([&] {
    if (!main.oApp) return;
    auto explorer = main.oApp->ActiveExplorer();
    if (!explorer) return;
    auto bars = explorer->CommandBars();
    main.oToolbar = nullptr;
    // CommandBars are counted from 1, and the loop stops at the first bar with the name, so an
    // existing bar is reused rather than a second one being added.
    for (int i = 1; i <= bars->Count() && !main.oToolbar; ++i)
      if (bars->At(i)->Name() == kToolbarName) main.oToolbar = bars->At(i);
    // The last argument makes the new bar temporary, which is why Tollgate_Close leaves the bar
    // for the client to drop.
    if (!main.oToolbar) main.oToolbar = bars->Add(kToolbarName, platform::kBarTop, true);
  });
  skipOnError([&] {
    if (main.oToolbar) restoreGeometry(main, *main.oToolbar);
  });
}

void addToolbarButtons(TollgateMain& main) {
  // Needs findOrCreateToolbar to have set oToolbar; without a bar no buttons are added.
  if (!main.oToolbar) return;
  for (const auto& button : kButtons) skipOnError([&] { addButton(main, button); });
  main.oToolbar->SetVisible(true);
  main.EnableButtons(false);
}

void attachActiveExplorer(TollgateMain& main) {
  // The reset is outside the guarded block, so the old explorer's subscriptions end even when no
  // new explorer is found.
  main.oActiveExplorer.reset();
  skipOnError([&] {
    if (!main.oApp) return;
    auto explorer = main.oApp->ActiveExplorer();
    if (!explorer) return;
    main.oActiveExplorer.object = explorer;
    auto& subscriptions = main.oActiveExplorer.subscriptions;
    subscriptions.push_back(explorer->Close().subscribe([&main] { main.oActiveExplorer_Close(); }));
    subscriptions.push_back(explorer->FolderSwitch().subscribe([&main] { main.oActiveExplorer_FolderSwitch(); }));
    subscriptions.push_back(explorer->SelectionChange().subscribe([&main] { main.oActiveExplorer_SelectionChange(); }));
  });
}

void TollgateMain::EnableButtons(bool enabled) {
  // Enabling before bInitialized is ignored, so events during start-up cannot turn the buttons on
  // early; disabling always applies.
  if (enabled && !bInitialized) return;
  for (auto* button : {&oBtnOptions, &oBtnApprove, &oBtnApproveDomain, &oBtnBan, &oBtnBanDomain, &oBtnChallenge})
    if (*button) (*button)->SetEnabled(enabled);
}

void TollgateMain::oActiveExplorer_SelectionChange() {
  if (!bInitialized) return;
  platform::withErrorExit(
      [&] {
        bool anySelected = false, oneSelected = false;
        // With screening off or no explorer, all five selection buttons are disabled. With two
        // items selected, Challenge, Approve and Ban are enabled and both domain buttons are
        // disabled.
        if (prop_TollgateOn != 0 && oActiveExplorer) {
          auto count = oActiveExplorer->Selection().size();
          anySelected = count >= 1;
          oneSelected = count == 1;
        }
        if (oBtnChallenge) {
          oBtnChallenge->SetEnabled(anySelected);
          // In learn mode the caption is "&Scan" even in Quarantined.
          bool challenge = prop_LearnMode == 0 && currentFolderIsOneOf(*this, {Quarantined});
          oBtnChallenge->SetCaption(challenge ? "&Challenge" : "&Scan");
        }
        if (oBtnApproveDomain) oBtnApproveDomain->SetEnabled(oneSelected);
        if (oBtnApprove) oBtnApprove->SetEnabled(anySelected);
        if (oBtnBan) oBtnBan->SetEnabled(anySelected);
        if (oBtnBanDomain) oBtnBanDomain->SetEnabled(oneSelected);
      },
      [&](const platform::Error& e) { reportError(e); });
}

void TollgateMain::oActiveExplorer_FolderSwitch() {
  skipOnError([&] { oActiveExplorer_SelectionChange(); });
}

void TollgateMain::oActiveExplorer_Close() { oActiveExplorer.reset(); }

bool TollgateMain::isQuarantineView() {
  bool inQuarantine = false;
  skipOnError([&] {
    if (!oApp) return;
    auto explorer = oApp->ActiveExplorer();
    if (!explorer) return;
    auto current = explorer->CurrentFolder();
    if (!current) return;
    auto id = current->EntryID();
    // Folders are matched by EntryID, and a folder that was never taken is skipped.
    for (const auto& folder : {Quarantined, Prescreened})
      if (folder && folder->EntryID() == id) inQuarantine = true;
  });
  return inQuarantine;
}

void TollgateMain::oBtnOptions_Click() {
  std::unique_ptr<dlgTGOptions> dialog;
  // Each step runs even if the one before it failed, so the caches are refreshed and the settings
  // saved whether or not the dialog was shown.
  skipOnError([&] { dialog = std::make_unique<dlgTGOptions>(*this); });
  skipOnError([&] {
    if (dialog) dialog->Show(true);
  });
  skipOnError([&] { cacheTables(); });
  skipOnError([&] { purgeExpired(); });
  dialog.reset();
  skipOnError([&] { rescreenQuarantine(); });
  // Subscribes to whichever explorer is active now, and the button states are then recomputed for
  // it.
  attachActiveExplorer(*this);
  skipOnError([&] { oActiveExplorer_SelectionChange(); });
}

}  // namespace tollgate
