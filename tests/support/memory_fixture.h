// MemoryFixture: the system on the memory platform, the base of system tests.
//
// It holds a FakeClock (2026-12-12 09:00, UTC), a FakeEventLoop on it, a
// MemoryStore, a ScriptedUi whose unexpected boxes and forms fail the test,
// and a TollgateMain `tg` built on them with the mail client connected as
// start-up leaves it: oApp, oNS, Inbox, Outbox and DeletedItems held, and
// the Inbox subfolders "Quarantined" and "Prescreened" created in the store
// and held. Nothing else of start-up runs: the settings keep their member
// defaults, no cache is created and no event is subscribed. Queued box
// answers that the test never used fail it at the end.
//
//   class SetStatusTest : public MemoryFixture {};
//   TEST_F(SetStatusTest, Stamps) {
//     auto item = inboxMessage({.subject = "hi"});
//     tg.setStatus(&item, "approved", true);
//     EXPECT_EQ(storedProperty(item, "TG Action"), "approved");
//   }
//
// A test that needs start without the subfolders passes
// Subfolders::Missing to the constructor from its own fixture class.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "addin/tollgate_main.h"
#include "core/mail_item.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"
#include "platform/memory/scripted_ui.h"

namespace tollgate {

class MemoryFixture : public ::testing::Test {
 protected:
  enum class Subfolders { Created, Missing };

  explicit MemoryFixture(Subfolders subfolders = Subfolders::Created);
  void TearDown() override;

  // A message placed in the Inbox without raising ItemAdd.
  CMailItem inboxMessage(platform::memory::MessageData data);
  // The value of a user property as the store last saved it; nothing when
  // the saved item has no such property.
  std::optional<std::string> storedProperty(const CMailItem& item, const std::string& name) const;

  std::shared_ptr<platform::memory::FakeClock> clockPtr = std::make_shared<platform::memory::FakeClock>();
  std::shared_ptr<platform::memory::FakeEventLoop> loopPtr =
      std::make_shared<platform::memory::FakeEventLoop>(*clockPtr);
  std::shared_ptr<platform::memory::ScriptedUi> uiPtr = std::make_shared<platform::memory::ScriptedUi>();
  platform::memory::FakeClock& clock = *clockPtr;
  platform::memory::FakeEventLoop& loop = *loopPtr;
  platform::memory::ScriptedUi& ui = *uiPtr;
  platform::memory::MemoryStore store{loop};
  TollgateMain tg;
};

}  // namespace tollgate
