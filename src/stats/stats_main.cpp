// The main object's screening log, daily counters and token secret.
#include "addin/tollgate_main.h"
#include "platform/hmac.h"
#include "settings/registry.h"
#include "stats/screening_log.h"

namespace tollgate {

ScreeningLog& TollgateMain::screeningLog() {
  if (!screeningLog_) screeningLog_ = std::make_unique<ScreeningLog>([this] { return getDatabaseConnection(); }, *env().clock);
  return *screeningLog_;
}

void TollgateMain::countToday(const std::string& counter) { screeningLog().count(env().clock->today(), counter); }

const std::string& TollgateMain::tokenSecret() {
  if (prop_TokenSecret.empty()) {
    prop_TokenSecret = platform::randomHex(32);
    platform::skipOnError([&] { settingsStore().saveTokenSecret(prop_TokenSecret); });
  }
  return prop_TokenSecret;
}

}  // namespace tollgate
