#include "addin/tollgate_main.h"

#include "challenge/sent_mail.h"
#include "diag/stack.h"
#include "stats/screening_log.h"
#include "settings/registry.h"

namespace tollgate {

TollgateMain::TollgateMain(platform::Environment env)
    : env_(std::move(env)), lists_({env_.database, env_.ui, [this] { return isQuarantineView(); },
              [this](const std::string& address) { return isOwnAddress(address); },
              [this] { return env_.clock ? platform::formatDate(env_.clock->today()) : std::string(); }}) {}

TollgateMain::~TollgateMain() = default;

}  // namespace tollgate
