#include "support/memory_fixture.h"

#include "platform/text.h"

namespace tollgate {

using namespace platform;
using namespace platform::memory;

MemoryFixture::MemoryFixture(Subfolders subfolders)
    : tg(Environment{.ui = uiPtr, .clock = clockPtr, .loop = loopPtr}) {
  ui.onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
  tg.oApp.object = store.application();
  tg.oNS = tg.oApp->GetNamespace("MAPI");
  tg.Inbox = tg.oNS->GetDefaultFolder(olFolderInbox);
  tg.Outbox = tg.oNS->GetDefaultFolder(olFolderOutbox);
  tg.DeletedItems = tg.oNS->GetDefaultFolder(olFolderDeletedItems);
  if (subfolders == Subfolders::Created) {
    tg.Quarantined = tg.Inbox->AddFolder("Quarantined");
    tg.Prescreened = tg.Inbox->AddFolder("Prescreened");
  }
}

void MemoryFixture::TearDown() { EXPECT_TRUE(ui.exhausted()) << "scripted answers or forms left unused"; }

CMailItem MemoryFixture::inboxMessage(MessageData data) { return CMailItem(store.addMessage(*tg.Inbox, std::move(data))); }

std::optional<std::string> MemoryFixture::storedProperty(const CMailItem& item, const std::string& name) const {
  for (auto& [key, value] : store.stored(item.entryId()).userProperties)
    if (equalsIgnoreCase(key, name)) return value;
  return std::nullopt;
}

}  // namespace tollgate
