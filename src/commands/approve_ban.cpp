// Approve and Ban: the sender of each selected message goes on a list.
#include <algorithm>

#include "commands/choose_addresses.h"
#include "commands/commands.h"
#include "commands/commands_layer.h"
#include "message/address_utils.h"
#include "platform/text.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;

namespace {

// The SMTP recipients of a message addressed to several; 0 for a single
// recipient, whatever its kind. The list is read once: read by position, a
// mail to thousands took minutes.
int smtpRecipientCount(const CMailItem& item) {
  const auto recipients = item.mail().Recipients();
  if (recipients.size() < 2) return 0;
  return static_cast<int>(std::count_if(recipients.begin(), recipients.end(),
                                        [](const platform::Recipient& r) { return r.entry.type == "SMTP"; }));
}

// The person picks which of the message's addresses to approve. False when
// the chooser was cancelled: the message is stamped and the selection stops.
bool approveChosenAddresses(CommandsLayer& main, const CMailItem& item) {
  dlgChooseAddresses chooser(*main.env().ui);
  skipOnError([&] {
    chooser.configureList(item, true, [&](const std::string& address) { return main.isOwnAddress(address); });
  });
  chooser.Show(true);
  if (!chooser.exitOK) {
    main.setStatus(&item, kStatusNoSmtpRecipients, true);
    chooser.Unload();
    return false;
  }
  for (const auto& line : chooser.lstItems.items) {
    if (!line.selected) continue;
    const std::string address = dlgChooseAddresses::parseAddress(line.text);
    if (main.approveSenderEx(address, dlgChooseAddresses::parseDescription(line.text)))
      main.lastCommandOutcome.approved.push_back(address);
  }
  chooser.Unload();
  return true;
}


// False when the rest of the selection is not to be handled.
bool approveMessage(CommandsLayer& main, const CMailItem& item) {
  int smtpRecipients = 0;
  skipOnError([&] { smtpRecipients = smtpRecipientCount(item); });
  if (smtpRecipients > 0) {
    if (!approveChosenAddresses(main, item)) return false;
  } else {
    bool smtpSender = false;
    skipOnError([&] { smtpSender = hasSmtpSender(item); });
    if (smtpSender) {
      std::string address, name;
      skipOnError([&] { address = senderKey(item); });
      skipOnError([&] { name = item.senderName(); });
      if (!main.approveSenderEx(address, name)) return false;
      main.lastCommandOutcome.approved.push_back(address);
    } else {
      skipOnError([&] { showUnsupportedEmailType(main, item); });
      noteUnsupportedEmailType(main, item);
      main.setStatus(&item, kStatusNoSmtpRecipients, true);
    }
  }
  releaseApproved(main, item);
  return true;
}

// Bans the sender of one selected message; platform errors end the command.
void banMessage(CommandsLayer& main, const CMailItem& item) {
  if (!hasSmtpSender(item) || !main.IsEMailAddress(item.senderEntryAddress())) {
    showUnsupportedEmailType(main, item);
    noteUnsupportedEmailType(main, item);
    return;
  }
  if (!main.lists().banSender(item)) return;
  main.lastCommandOutcome.banned.push_back(senderKey(item));
  if (!main.isQuarantineView()) {
    main.setStatus(&item, kStatusUserBanned, true);
    item.deleteItem();
    ++main.lastCommandOutcome.deleted;
    return;
  }
  // In the quarantine every message of the same sender address goes; the
  // display name is no key (many senders call themselves "Support").
  auto viewed = shownFolder(main);
  if (!viewed) return;
  auto same = CMailFolder(viewed).restrict(senderAddressFilter(platform::trimSpaces(item.senderEntryAddress())));
  for (const auto& handle : platform::itemsOf(*same)) {
    CMailItem held(handle);
    main.setStatus(&held, kStatusUserBanned, false);
    held.deleteItem();
    ++main.lastCommandOutcome.deleted;
  }
  main.lists().forget(senderKey(item));
}

}  // namespace

void releaseApproved(CommandsLayer& main, const CMailItem& item) {
  main.setStatus(&item, kStatusUserApproved, false);
  skipOnError([&] { applyReleaseMarks(main, item); });
  skipOnError([&] {
    const auto sender = platform::trimSpaces(item.senderEntryAddress());
    main.lists().forget(sender);
    // Released: should this sender's mail be held again, it is challenged again.
    main.screeningLog().endInterval(sender, main.env().clock->now());
  });
  skipOnError([&] {
    if (!item.saved()) item.save();
  });
  // The notice goes to the address as the sender wrote it.
  std::string address;
  skipOnError([&] { address = platform::trimSpaces(item.senderAddress()); });
  main.releaseFromFolder(item, main.Quarantined, kStatusUserApproved);
  main.releaseFromFolder(item, main.Prescreened, kStatusUserApproved);
  if (main.prop_NotifySenderWhenApproved) skipOnError([&] { main.notifySenderApproved(address, item); });
}

void CommandsLayer::oBtnApprove_Click() {
  lastCommandOutcome = {};
  if (auto selection = GetSelectedMailItems()) {
    for (const auto& handle : *selection) {
      bool isMail = false;
      skipOnError([&] { isMail = handle->Class() == platform::olMail; });
      if (isMail && !approveMessage(*this, CMailItem(handle))) break;
    }
  }
  rescreenQuarantine();
}

void CommandsLayer::oBtnBan_Click() {
  lastCommandOutcome = {};
  auto selection = GetSelectedMailItems();
  if (!selection || selection->empty()) return;
  bool completed = platform::withErrorExit(
      [&] {
        for (const auto& handle : *selection)
          if (handle->Class() == platform::olMail) banMessage(*this, CMailItem(handle));
      },
      [&](const platform::Error& e) {
        lastCommandOutcome.failures.push_back(e.description());
        reportError(e);
      });
  if (completed) rescreenQuarantine();
}

}  // namespace tollgate
