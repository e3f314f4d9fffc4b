// Approve Domain and Ban Domain: the sender's whole domain goes on a list.
#include "commands/commands.h"
#include "commands/commands_layer.h"

namespace tollgate {

namespace {

struct SenderCheck {
  std::string address;  // upper-cased
  bool usable = false;  // an SMTP sender with a valid address
  // Position of '@' in address, npos when it has none.
  std::size_t at = std::string::npos;
};

SenderCheck checkSender(CommandsLayer& main, const CMailItem& item) {
  SenderCheck check;
  check.address = senderKey(item);
  check.usable = hasSmtpSender(item) && main.IsEMailAddress(check.address);
  check.at = check.address.find('@');
  return check;
}

// Approves "@" plus the domain. A sender without '@' puts nothing on the list, but its message is
// still released when Quarantined, Prescreened or Deleted Items is shown.
void approveDomainOf(CommandsLayer& main, const CMailItem& item) {
  auto sender = checkSender(main, item);
  if (!sender.usable) {
    showUnsupportedEmailType(main, item);
    noteUnsupportedEmailType(main, item);
    if (!item.saved()) item.save();
    return;
  }
  if (sender.at != std::string::npos) {
    const std::string domain = sender.address.substr(sender.at);
    if (main.approveSenderEx(domain, "domain")) main.lastCommandOutcome.approved.push_back(domain);
  }
  if (currentFolderIsOneOf(main, {main.Quarantined, main.Prescreened, main.DeletedItems})) {
    applyReleaseMarks(main, item);
    if (!item.saved()) item.save();
    CMailFolder inbox(main.Inbox);
    item.moveTo(inbox);
    ++main.lastCommandOutcome.released;
  }
}

// False when the person answered No: the rest of the selection is left alone.
bool banDomainOf(CommandsLayer& main, const CMailItem& item) {
  auto sender = checkSender(main, item);
  if (!sender.usable) {
    showUnsupportedEmailType(main, item);
    noteUnsupportedEmailType(main, item);
    // An unusable sender's message is stamped and deleted, and the selection goes on.
    main.setStatus(&item, kStatusNoSmtpRecipients, true);
    item.deleteItem();
    ++main.lastCommandOutcome.deleted;
    return true;
  }
  // With no '@' there is no domain to ban, so the message is skipped without asking.
  if (sender.at == std::string::npos) return true;
  // The question shows the domain without its '@', e.g. "EXAMPLE.ORG".
  std::string question =
      "Are you sure you want to ban all senders from [ " + sender.address.substr(sender.at + 1) + " ] domain?";
  if (main.env().ui->msgBox(question, platform::mb::kYesNo, platform::kDefaultTitle) == platform::answer::kNo)
    return false;
  const std::string domain = sender.address.substr(sender.at);
  // A refused ban skips this message but not the rest of the selection.
  if (!main.banDomain(domain, "domain")) return true;
  main.lastCommandOutcome.banned.push_back(domain);
  // Outside the quarantine view the banned sender's message stays where it is.
  if (main.isQuarantineView()) {
    main.setStatus(&item, kStatusUserBannedDomain, true);
    item.deleteItem();
    ++main.lastCommandOutcome.deleted;
  }
  return true;
}

bool isMail(const std::shared_ptr<platform::Item>& handle) { return handle->Class() == platform::olMail; }

}  // namespace

void CommandsLayer::oBtnApproveDomain_Click() {
  lastCommandOutcome = {};
  if (auto selection = GetSelectedMailItems()) {
    // One skipNotingFailure wraps the whole loop, so a platform error ends the rest of the
    // selection and is noted among the failures; the quarantine is re-screened either way.
    skipNotingFailure(*this, [&] {
      for (const auto& handle : *selection)
        if (isMail(handle)) approveDomainOf(*this, CMailItem(handle));
    });
  }
  rescreenQuarantine();
}

void CommandsLayer::oBtnBanDomain_Click() {
  lastCommandOutcome = {};
  if (auto selection = GetSelectedMailItems()) {
    skipNotingFailure(*this, [&] {
      for (const auto& handle : *selection)
        if (isMail(handle) && !banDomainOf(*this, CMailItem(handle))) break;
    });
  }
  rescreenQuarantine();
}

}  // namespace tollgate
