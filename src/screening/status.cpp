// The status stamp: the user property "TG Action" of a message.
#include "addin/tollgate_main.h"
#include "screening/screened_line.h"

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
  ScreenedLine::stamped(*item, statusText);
  if (!save) return;
  // Writing the subject back marks the item changed, so that the save stores
  // it. An unreadable subject is not written: that would blank it.
  skipOnError([&] { item->setSubject(item->subject()); });
  skipOnError([&] { item->save(); });
}

}  // namespace tollgate
