// The status stamp: the user property "TG Action" of a message.
#include "message/message_layer.h"
#include "message/screened_line.h"
#include "message/stamp_words.h"

namespace tollgate {

using platform::skipOnError;

namespace {
constexpr const char* kStatusProperty = "TG Action";

// The property is added when missing, unless `value` is empty and
// `addWhenEmpty` is false: a message that never had a reason gets none.
void setProperty(const CMailItem& item, const char* name, const std::string& value, bool addWhenEmpty) {
  std::shared_ptr<platform::UserProperty> property;
  skipOnError([&] { property = item.findUserProperty(name); });
  if (!property && (addWhenEmpty || !value.empty())) skipOnError([&] { property = item.addUserProperty(name); });
  if (property) skipOnError([&] { property->SetValue(value); });
}
}  // namespace

void MessageLayer::setStatus(const CMailItem* item, const std::string& statusText, bool save,
                             const std::string& reason) {
  if (!item) return;
  setProperty(*item, kStatusProperty, statusText, true);
  setProperty(*item, kReasonProperty, reason, false);
  ScreenedLine::stamped(*item, statusText);
  if (!save) return;
  // Writing the subject back marks the item changed, so that the save stores
  // it. An unreadable subject is not written: that would blank it.
  skipOnError([&] { item->setSubject(item->subject()); });
  skipOnError([&] { item->save(); });
}

}  // namespace tollgate
