// The main object's screening log, daily counters and token secret.
#include "platform/hmac.h"
#include "settings/registry.h"
#include "stats/screening_log.h"
#include "stats/stats_layer.h"

namespace tollgate {

// The screening log is not made here; screeningLog() creates it on first use.
StatsLayer::StatsLayer(platform::Environment env) : ListsLayer(std::move(env)) {}

StatsLayer::~StatsLayer() = default;

ScreeningLog& StatsLayer::screeningLog() {
  // The source lambda asks lists() for its connection on each ready() call, so the log follows
  // whatever connection the lists layer holds at that time.
  if (!screeningLog_) screeningLog_ = std::make_unique<ScreeningLog>([this] { return lists().connection(); }, *env().clock);
  return *screeningLog_;
}

void StatsLayer::countToday(const std::string& counter) { screeningLog().count(env().clock->today(), counter); }

const std::string& StatsLayer::tokenSecret() {
  // An empty setting means none is stored yet. The new value is kept in prop_TokenSecret, and a
  // failed save is skipped, so the value still serves this process.
  if (prop_TokenSecret.empty()) {
    prop_TokenSecret = platform::randomHex(32);
    platform::skipOnError([&] { settingsStore().saveTokenSecret(prop_TokenSecret); });
  }
  return prop_TokenSecret;
}

}  // namespace tollgate
