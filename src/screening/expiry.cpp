#include "screening/screening_layer.h"

#include "screening/screening.h"
#include "settings/registry.h"
#include "stats/screening_log.h"

namespace tollgate {

void ScreeningLayer::purgeExpired() {
  const auto& clock = *env().clock;
  prop_LastRun = platform::formatDate(clock.today());
  platform::skipOnError([&] { settingsStore().regSaveValues(*this, false); });
  if (!prop_DeleteExpiredEmailOnExit) return;

  const auto now = clock.now();
  auto items = readOr([&] { return CMailFolder(Quarantined).items(); });
  // From the last to the first, so that deleting as we go skips nothing even
  // in a collection that follows the folder.
  for (int position = items ? readOr([&] { return items->Count(); }) : 0; position >= 1; --position) {
    auto handle = readOr([&] { return items->At(position); });
    if (!handle) continue;
    const CMailItem item(handle);
    // The expiry is a stored mark; the class may need the whole message
    // parsed, so it is asked only of the expired few.
    const auto expiry = readOr([&] { return item.expiryTime(); });
    if (!expiry || *expiry >= now) continue;
    if (readOr([&] { return item.itemClass(); }) != platform::olMail) continue;
    deleteWithStatus(*this, item, "expired");
    countToday(kCountExpired);
  }
}

}  // namespace tollgate
