// CommandsLayer: the main object's toolbar commands on the selected
// messages, and what the last one did.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "screening/screening_layer.h"

namespace tollgate {

class CommandsLayer : public ScreeningLayer {
 public:
  using ScreeningLayer::ScreeningLayer;

  // --- commands/selection.cpp ---
  // The first selected item when the watched explorer exists and that item
  // is a mail message (class 43); otherwise null. Never throws.
  std::shared_ptr<tollgate::platform::Item> GetSelectedMailItem();
  // The watched explorer's selection, in selection order; nothing when no
  // explorer is watched or the selection cannot be read. Never throws.
  std::optional<std::vector<std::shared_ptr<tollgate::platform::Item>>> GetSelectedMailItems();
  // Brings every mail message of `folder` from item's sender back to the
  // Inbox with the release marks and the user property named `status` set
  // to "approved", counting them in lastCommandOutcome. Skips failing steps.
  void releaseFromFolder(const CMailItem& item, const std::shared_ptr<tollgate::platform::MailFolder>& folder,
                         const std::string& status);
  // Screens everything in Quarantined again (screenOnly): what passes goes
  // to the Inbox and its sender is no longer waited for; the senders of
  // what stays are (again) waited for. Releases and deletions are counted
  // in lastCommandOutcome.
  void rescreenQuarantine();

  // --- commands/approve_ban.cpp ---
  // Approves the sender of each selected message (or the addresses picked
  // in dlgChooseAddresses), stamps it "u approved" and brings it and the
  // sender's other held mail back to the Inbox; a refused move between
  // lists stops the selection. Skips failing steps; ends with
  // rescreenQuarantine.
  void oBtnApprove_Click();
  // Bans the sender of each selected message and deletes it ("u banned");
  // in the quarantine view, every message of the viewed folder with the
  // same sender display name. A platform error ends in reportError, without
  // re-screening.
  void oBtnBan_Click();

  // --- commands/domain_commands.cpp ---
  // Approve Domain and Ban Domain: the same for the sender's whole domain
  // ("@" + domain); Ban Domain asks first, and No stops the selection. A
  // platform error stops the selection; the quarantine is re-screened in
  // every case.
  void oBtnApproveDomain_Click();
  void oBtnBanDomain_Click();

  // --- commands/challenge_command.cpp ---
  // Sends the challenge again for each selected message while Quarantined
  // is shown (learn mode off), else screens it as newly arrived; then
  // flushes the Outbox. The button is disabled meanwhile and always enabled
  // again.
  void oBtnChallenge_Click();

  // --- commands/review_commands.cpp ---
  // Brings each selected message back to the Inbox alone, while Quarantined
  // or Prescreened is shown: stamped "u released", with the release marks;
  // its sender is not approved. Returns how many moved. Skips failing steps;
  // ends with rescreenQuarantine when something moved.
  int releaseSelectedOnly();
  // Moves each selected message to Deleted Items stamped "u deleted"
  // (nothing is destroyed); does nothing while Deleted Items is shown.
  // Returns how many moved. Skips failing steps; ends with
  // rescreenQuarantine when something moved.
  int deleteSelected();

  CommandOutcome lastCommandOutcome;  // what the last toolbar command did (commands/commands.h)
};

}  // namespace tollgate
