// The main object wired to a mail store the way start-up wires it, for the
// tests and benchmarks that drive screening directly: the default folders
// taken, "Quarantined" and "Prescreened" found or made, the address
// delimiters and the (empty) list caches made. No events are subscribed and
// no settings or database are touched: the caller sets what it measures.
//
//   TollgateMain tg(env);
//   tollgate::testing::wireToStore(tg, store.application());
//   tg.prop_TollgateOn = 1;
#pragma once

#include <memory>

#include "addin/tollgate_main.h"
#include "message/address_utils.h"
#include "platform/mail.h"

namespace tollgate::testing {

inline void wireToStore(TollgateMain& tg, std::shared_ptr<platform::Application> application) {
  using namespace platform;
  tg.oApp.object = std::move(application);
  tg.oNS = tg.oApp->GetNamespace("MAPI");
  tg.Inbox = tg.oNS->GetDefaultFolder(olFolderInbox);
  tg.Outbox = tg.oNS->GetDefaultFolder(olFolderOutbox);
  tg.DeletedItems = tg.oNS->GetDefaultFolder(olFolderDeletedItems);
  tg.getFolder("Quarantined");
  tg.getFolder("Prescreened");
  tg.addressDelimiters = makeAddressDelimiters();
  tg.lists().createCaches();
}

}  // namespace tollgate::testing
