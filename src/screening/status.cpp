// The status stamp and the two Inbox subfolders the main object holds.
#include "addin/tollgate_main.h"

namespace tollgate {

using platform::skipOnError;

namespace {
constexpr const char* kStatusProperty = "TG Action";
}  // namespace

void TollgateMain::setStatus(const CMailItem* item, const std::string& statusText, bool save) {
  if (!item) return;
  std::shared_ptr<platform::UserProperty> property;
  skipOnError([&] { property = item->findUserProperty(kStatusProperty); });
  if (!property) skipOnError([&] { property = item->addUserProperty(kStatusProperty); });
  if (property) skipOnError([&] { property->SetValue(statusText); });
  if (!save) return;
  // Writing the subject back marks the item changed, so that the save stores
  // it. An unreadable subject is not written: that would blank it.
  skipOnError([&] { item->setSubject(item->subject()); });
  skipOnError([&] { item->save(); });
}

void TollgateMain::getFolder(const std::string& name) {
  auto* held = name == "Quarantined" ? &Quarantined : name == "Prescreened" ? &Prescreened : nullptr;
  if (!held) return;
  std::shared_ptr<platform::MailFolder> folder;
  if (!skipOnError([&] { folder = CMailFolder(Inbox).subfolder(name).handle(); }))
    skipOnError([&] { folder = CMailFolder(Inbox).addSubfolder(name).handle(); });
  if (folder) *held = std::move(folder);
}

}  // namespace tollgate
