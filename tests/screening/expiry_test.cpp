// Quarantine expiry: the LastRun date and the settings save always happen;
// expired mail goes only when the user asked for it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using namespace std::chrono;

// A sender on no list, so the screening quarantines this mail.
const TestMail kUnknownMail{.from = Party{"Bob Stone", "bob@stranger.example"}, .to = {kMe}, .subject = "hello",
                            .body = "Hi.\r\n"};

// The LastRun value in the settings hive, "" when absent.
std::string savedLastRun(platform::memory::MemoryRegistry& registry) {
  // Returns the first value named LastRun in any key, cut at the first NUL, since the stored data
  // may end in one.
  for (const auto& [path, key] : registry.hive().keys())
    for (const auto& [name, value] : key.values)
      if (value.name == "LastRun") return value.value.data.substr(0, value.value.data.find('\0'));
  return "";
}

class ExpiryTest : public ::testing::Test {
 protected:
  ExpiryTest() {
    // Creates the settings key before any test runs. Learn mode means quarantined mail draws no
    // challenge.
    h.registryPtr->hive().createKey("HKEY_CURRENT_USER\\Software\\Tollgate\\Settings");
    h.tg.prop_LearnMode = 1;
  }

  // A message quarantined by the screening at the clock's time.
  std::string quarantineNow() {
    const auto id = h.put(Folder::Inbox, kUnknownMail);
    // Each call checks that screenMessage returns -2 before handing back the id.
    EXPECT_EQ(h.tg.screenMessage(h.item(Folder::Inbox, id), false), -2);
    return id;
  }

  ScreeningHarness h{StoreKind::Memory};
};

// Thirty days on with deletion off, purgeExpired still sets LastRun to the clock's date and saves
// it in the hive, but leaves the mail alone.
TEST_F(ExpiryTest, SettingOffRecordsTheRunAndDeletesNothing) {
  const auto id = quarantineNow();
  h.clock.advance(days(30));
  h.tg.prop_DeleteExpiredEmailOnExit = 0;

  h.tg.purgeExpired();

  EXPECT_EQ(h.tg.prop_LastRun, "2027-01-11");
  EXPECT_EQ(savedLastRun(*h.registryPtr), "2027-01-11");
  EXPECT_EQ(h.saved(id)->folder, Folder::Quarantined);
}

// Quarantined one minute before midnight, the mail expires at the midnight that starts the seventh
// day after. At that exact instant it stays; one second later it is deleted and stamped expired.
TEST_F(ExpiryTest, QuarantinedMailExpiresAtMidnightAfterItsDays) {
  h.tg.prop_DeleteExpiredEmailOnExit = 1;
  h.clock.set(sys_days{2026y / 12 / 12} + 23h + 59min);
  const auto id = quarantineNow();  // expires 2026-12-19 00:00

  h.clock.set(sys_days{2026y / 12 / 19});
  h.tg.purgeExpired();
  EXPECT_EQ(h.saved(id)->folder, Folder::Quarantined) << "not earlier than its expiry";

  h.clock.advance(seconds(1));
  h.tg.purgeExpired();
  EXPECT_EQ(h.saved(id)->folder, Folder::DeletedItems);
  EXPECT_EQ(h.saved(id)->status, "expired");
}

// The first five mails are eight days old and go, while the fresh one is five days old and stays.
// The report stays too, though its expiry time is long past, so reports are not purged.
TEST_F(ExpiryTest, EveryExpiredMessageGoesInOneRunAndNothingElse) {
  h.tg.prop_DeleteExpiredEmailOnExit = 1;
  std::vector<std::string> expired;
  for (int n = 0; n < 5; ++n) expired.push_back(quarantineNow());
  h.clock.advance(days(3));
  const auto fresh = quarantineNow();
  const auto report = h.put(Folder::Quarantined, {.kind = TestMail::Kind::Report, .from = kUnknownMail.from,
                                                  .to = {kMe}, .subject = "report"});
  auto reportItem = h.item(Folder::Quarantined, report);
  reportItem.setExpiryTime(sys_days{2026y / 1 / 1});
  reportItem.save();
  h.clock.advance(days(5));

  h.tg.purgeExpired();

  for (const auto& id : expired) EXPECT_EQ(h.saved(id)->folder, Folder::DeletedItems) << id;
  EXPECT_EQ(h.saved(fresh)->folder, Folder::Quarantined);
  EXPECT_EQ(h.saved(report)->folder, Folder::Quarantined);
}

TEST_F(ExpiryTest, MessageThatCannotBeDeletedStaysStampedForTheNextRun) {
  h.tg.prop_DeleteExpiredEmailOnExit = 1;
  const auto stuck = quarantineNow();
  const auto other = quarantineNow();
  h.clock.advance(days(8));
  // The next Item.Delete fails once. The walk runs from last to first, so other meets the failure:
  // it is stamped expired but left in quarantine, while stuck is deleted. The second run then
  // deletes other.
  h.memoryStore()->failNext("Item.Delete", platform::Error(-1, "disk full"));

  h.tg.purgeExpired();

  // The walk runs from the last message to the first.
  EXPECT_EQ(h.saved(other)->folder, Folder::Quarantined);
  EXPECT_EQ(h.saved(other)->status, "expired");
  EXPECT_EQ(h.saved(stuck)->folder, Folder::DeletedItems);

  h.tg.purgeExpired();
  EXPECT_EQ(h.saved(other)->folder, Folder::DeletedItems);
}

}  // namespace
}  // namespace tollgate::testing
