// Approve Domain and Ban Domain: the sender's whole domain goes on a list.
#include "addin/tollgate_main.h"
#include "commands/commands.h"

namespace tollgate {

using platform::skipOnError;

namespace {

struct SenderCheck {
  std::string address;  // upper-cased
  bool usable = false;  // an SMTP sender with a valid address
  std::size_t at = std::string::npos;
};

SenderCheck checkSender(TollgateMain& main, const CMailItem& item) {
  SenderCheck check;
  check.address = senderKey(item);
  check.usable = hasSmtpSender(item) && main.IsEMailAddress(check.address);
  check.at = check.address.find('@');
  return check;
}

void approveDomainOf(TollgateMain& main, const CMailItem& item) {
  auto sender = checkSender(main, item);
  if (!sender.usable) {
    showUnsupportedEmailType(main, item);
    if (!item.saved()) item.save();
    return;
  }
  if (sender.at != std::string::npos) main.approveSenderEx(sender.address.substr(sender.at), "domain");
  if (currentFolderIsOneOf(main, {main.Quarantined, main.Prescreened, main.DeletedItems})) {
    applyReleaseMarks(main, item);
    if (!item.saved()) item.save();
    CMailFolder inbox(main.Inbox);
    item.moveTo(inbox);
  }
}

// False when the person answered No: the rest of the selection is left alone.
bool banDomainOf(TollgateMain& main, const CMailItem& item) {
  auto sender = checkSender(main, item);
  if (!sender.usable) {
    showUnsupportedEmailType(main, item);
    main.setStatus(&item, kStatusNoSmtpRecipients, true);
    item.deleteItem();
    return true;
  }
  if (sender.at == std::string::npos) return true;
  std::string question =
      "Are you sure you want to ban all senders from [ " + sender.address.substr(sender.at + 1) + " ] domain?";
  if (main.env().ui->msgBox(question, platform::mb::kYesNo, platform::kDefaultTitle) == platform::answer::kNo)
    return false;
  if (main.banDomain(sender.address.substr(sender.at), "domain") && main.isQuarantineView()) {
    main.setStatus(&item, kStatusUserBannedDomain, true);
    item.deleteItem();
  }
  return true;
}

bool isMail(const std::shared_ptr<platform::Item>& handle) { return handle->Class() == platform::olMail; }

}  // namespace

void TollgateMain::oBtnApproveDomain_Click() {
  if (auto selection = GetSelectedMailItems()) {
    skipOnError([&] {
      for (const auto& handle : *selection)
        if (isMail(handle)) approveDomainOf(*this, CMailItem(handle));
    });
  }
  rescreenQuarantine();
}

void TollgateMain::oBtnBanDomain_Click() {
  if (auto selection = GetSelectedMailItems()) {
    skipOnError([&] {
      for (const auto& handle : *selection)
        if (isMail(handle) && !banDomainOf(*this, CMailItem(handle))) break;
    });
  }
  rescreenQuarantine();
}

}  // namespace tollgate
