/*
 * Builds the approve-addresses dialog. The constructor sets captions, makes the list multi-select
 * and wires the buttons before loading the form. configureList fills the list with
 * address-tab-name lines, and after Show the caller reads exitOK and splits the selected lines
 * with parseAddress and parseDescription.
 */
#include "commands/choose_addresses.h"

#include "core/mail_item.h"

namespace tollgate {

namespace {
constexpr char kTab = '\t';
}

dlgChooseAddresses::dlgChooseAddresses(platform::Ui& ui) : FormModel("dlgChooseAddresses", ui) {
  caption = "Approve Sender(s)";
  btnSelectAll.caption = "&Select All";
  btnDeselectAll.caption = "&Deselect All";
  OKButton.caption = "O&K";
  CancelButton.caption = "&Cancel";
  lstItems.multiSelect = true;
  btnSelectAll.onClick = [this] { selectAll(true); };
  btnDeselectAll.onClick = [this] { selectAll(false); };
  OKButton.onClick = [this] {
    // OK with no line selected ends the dialog as Cancel does.
    exitOK = lstItems.selCount() > 0;
    Hide();
  };
  CancelButton.onClick = [this] {
    exitOK = false;
    Hide();
  };
  load();
}

void dlgChooseAddresses::Form_Load() {
  exitOK = false;
  lstItems.tabStops = {kNameTabStop};
  tollgatePic.picture = kProductBitmap;
}

void dlgChooseAddresses::configureList(const CMailItem& emailItem, bool includeSender,
                                       const std::function<bool(const std::string&)>& isOwnAddress) {
  // With no isOwnAddress function, every address is offered.
  auto offered = [&](const std::string& address) { return !isOwnAddress || !isOwnAddress(address); };
  // Read once, not by position: a mail to thousands made that minutes.
  const auto recipients = emailItem.mail().Recipients();
  lstItems.clear();
  if (includeSender) {
    const std::string sender = emailItem.senderAddress();
    if (offered(sender)) {
      lstItems.addItem(sender + kTab + emailItem.senderName());
      // The list was just cleared, so the sender is the only line, at index 0. The sender is added
      // whatever its address type; recipients are added only when their entry is SMTP.
      lstItems.items[0].selected = true;
    }
  }
  for (const auto& recipient : recipients)
    if (recipient.entry.type == "SMTP" && offered(recipient.entry.address))
      lstItems.addItem(recipient.entry.address + kTab + recipient.name);
}

std::string dlgChooseAddresses::parseAddress(const std::string& line) { return line.substr(0, line.find(kTab)); }

std::string dlgChooseAddresses::parseDescription(const std::string& line) {
  auto tab = line.find(kTab);
  return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

void dlgChooseAddresses::selectAll(bool selected) {
  for (auto& item : lstItems.items) item.selected = selected;
}

}  // namespace tollgate
