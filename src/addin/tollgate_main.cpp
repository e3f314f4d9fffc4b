#include "addin/tollgate_main.h"

#include "diag/stack.h"
#include "stats/screening_log.h"
#include "settings/registry.h"

namespace tollgate {

TollgateMain::TollgateMain(platform::Environment env) : env_(std::move(env)) {}

TollgateMain::~TollgateMain() = default;

Registry& TollgateMain::settingsStore() {
  if (!settingsStore_) settingsStore_ = std::make_unique<Registry>(env_);
  return *settingsStore_;
}

void TollgateMain::releaseSettingsStore() { settingsStore_.reset(); }

Stack& TollgateMain::oStack() {
  if (!oStack_) oStack_ = std::make_unique<Stack>(*env_.ui, *env_.clock);
  return *oStack_;
}

void TollgateMain::reportError(const platform::Error& error) {
  oStack().ShowError(error, "");
  oStack().PopFrame("");
}

}  // namespace tollgate
