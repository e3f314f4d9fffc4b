#include "screening/screening_layer.h"

#include <chrono>
#include <memory>

#include "challenge/learn_sent.h"
#include "message/stamp_words.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/log.h"
#include "screening/dry_run.h"
#include "screening/screening.h"
#include "settings/registry.h"
#include "stats/screening_log.h"

namespace tollgate {

namespace {

inline constexpr int kRescanDelayMs = 500;

// The table of what a pass screened, with a prime number of buckets: store
// ids share their shape (a time, a sequence, a host), so in the default
// 1,024 buckets they fell into a hundred or so, and each lookup walked a
// chain that grew with the Inbox: a large first scan took time quadratic in
// its mail.
std::unique_ptr<CHashTable> screenedIdsTable() {
  auto table = std::make_unique<CHashTable>();
  table->SetSize(16381);
  return table;
}

// The key of an item in processedIds. Every item whose EntryID cannot be
// read shares one key, so it is still screened only once per pass (the
// table takes no empty key).
std::string processedKey(const CMailItem& item) {
  std::string entryId = readOr([&] { return item.entryId(); });
  return entryId.empty() ? std::string("?") : entryId;
}

// The date an Inbox pass records in prop_LastRun.
platform::Date passDate(const ScreeningLayer& tg) {
  return tg.env().clock->today() - std::chrono::days(tg.prop_QuarantineExpiresInDays);
}

// Clears the busy flag however the pass ends.
class BusyPass {
 public:
  explicit BusyPass(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyPass() { busy_ = false; }
  BusyPass(const BusyPass&) = delete;
  BusyPass& operator=(const BusyPass&) = delete;

 private:
  bool& busy_;
};

// What became of arriving mail, for the daily counts; a held message counts
// itself where it is held.
void countArrival(ScreeningLayer& tg, ScreenResult result) {
  if (result == kScreenPassed) tg.countToday(kCountPassed);
  if (result == kScreenDeleted) tg.countToday(kCountDeleted);
}

}  // namespace

void ScreeningLayer::oInboxItems_ItemAdd(const std::shared_ptr<platform::Item>&) { processInbox(); }

void ScreeningLayer::processInbox() {
  // Events that come while a pass waits between scans are served by its
  // next scan.
  if (bBusy) return;
  if (processedIds)
    processedIds->RemoveAll();
  else
    processedIds = screenedIdsTable();
  BusyPass pass(bBusy);

  platform::Date lastRun;
  if (platform::parseDate(prop_LastRun, lastRun) && passDate(*this) > lastRun)
    prop_LastRun = platform::formatDate(passDate(*this));

  while (scanUnread() && !env().loop->stopRequested()) env().loop->waitMilliseconds(kRescanDelayMs);
  screeningLog().flush();
  prop_LastRun = platform::formatDate(passDate(*this));
  lastPassCompleted = platform::formatUtc(env().clock->now());
}

namespace {

// The mark on the unread mail the person chose not to screen at the first
// run. Each message carries it, not a date in the settings: a message's
// date is what its sender wrote, and a backdated spam would slip through.
constexpr const char* kLeftUnscreened = "not screened (first run)";

void leaveUnscreened(ScreeningLayer& tg, platform::ItemCollection& unread, int count) {
  for (int position = 1; position <= count; ++position) {
    auto handle = readOr([&] { return unread.At(position); });
    if (!handle) continue;
    const CMailItem item(handle);
    tg.setStatus(&item, kLeftUnscreened, true);
  }
  platform::log::info("left " + std::to_string(count) + " unread messages of the Inbox unscreened, as answered; "
                      "`tollgate screen-backlog` screens them");
}

std::string stampOf(const CMailItem& item) {
  return readOr([&] {
    auto status = item.findUserProperty("TG Action");
    return status ? status->Value() : std::string();
  });
}

// Unread mail the scan leaves alone: the backlog left at the first run, the
// pending digest (our own summary, not mail to screen), and mail the person
// released without approving its sender (screened again, it would be held
// again).
bool isLeftUnscreened(const CMailItem& item) {
  const std::string stamp = stampOf(item);
  return stamp == kLeftUnscreened || stamp == kDigestStatus || stamp == kStatusUserReleased;
}

// Whether unread mail waits in the Inbox that no pass has screened: every
// screening stamps what it screened, so such mail carries no stamp.
bool unscreenedMailWaits(ScreeningLayer& tg) {
  auto unread = readOr([&] { return CMailFolder(tg.Inbox).restrict("[UnRead] = true"); });
  const int count = unread ? readOr([&] { return unread->Count(); }) : 0;
  for (int position = 1; position <= count; ++position) {
    auto handle = readOr([&] { return unread->At(position); });
    if (!handle) continue;
    const CMailItem item(handle);
    if (!stampOf(item).empty()) continue;
    // Reports of no concern to us stay unstamped for good; one whose event
    // was lost waits for the next mail's pass. (Asked last: the class may
    // need the message read.)
    if (readOr([&] { return item.itemClass(); }) == platform::olMail) return true;
  }
  return false;
}

// A first run with nobody approved would challenge the people the person
// writes to. Their Sent folder knows them: offered once, before the unread
// mail is screened, and only when there is sent mail to learn from.
void offerLearningFromSent(ScreeningLayer& tg) {
  if (tg.lists().hasApprovedEntries() || !tg.oNS) return;
  const int sent = readOr([&] { return tg.oNS->GetDefaultFolder(platform::olFolderSentMail)->Items()->Count(); });
  if (sent <= 0) return;
  const LearnSentOptions options;
  const int answer = tg.env().ui->msgBox(
      "Nobody is approved yet.\nShould Tollgate approve the people you wrote to in the last " +
          std::to_string(options.days) + " days (" + std::to_string(sent) + (sent == 1 ? " message" : " messages") +
          " in Sent)?",
      platform::mb::kYesNo, "Tollgate First Run..");
  if (answer != platform::answer::kYes) return;
  const auto learnt = learnSent(tg, options);
  platform::log::info("approved " + std::to_string(learnt.approved) + " addresses from " +
                      std::to_string(learnt.messagesRead) + " sent messages; skipped " +
                      std::to_string(learnt.automated.size()) + " automated addresses");
}

// Whether the unread scan screens `item`: mail and delivery reports (a
// bounce of a challenge junks the held mail of its sender; other classes
// are the user's business), unless left unscreened on purpose.
bool scanScreens(const CMailItem& item) {
  const int itemClass = readOr([&] { return item.itemClass(); });
  return (itemClass == platform::olMail || itemClass == platform::olReport) && !isLeftUnscreened(item);
}

}  // namespace

void ScreeningLayer::previewUnread(const std::function<void(const CMailItem&, const DryRunEffects&)>& report) {
  auto unread = readOr([&] { return CMailFolder(Inbox).restrict("[UnRead] = true"); });
  const int count = unread ? readOr([&] { return unread->Count(); }) : 0;
  for (int position = 1; position <= count; ++position) {
    auto handle = readOr([&] { return unread->At(position); });
    if (!handle) continue;
    const CMailItem item(handle);
    if (!scanScreens(item)) continue;
    DryRunEffects effects(*this);
    screenMessage(item, false, effects);
    report(item, effects);
  }
}

void ScreeningLayer::settleFirstRun() {
  if (!prop_LastRun.empty()) return;
  offerLearningFromSent(*this);
  // An Inbox that cannot be read leaves the question to the next start.
  std::shared_ptr<platform::ItemCollection> unread;
  if (!platform::skipOnError([&] { unread = CMailFolder(Inbox).restrict("[UnRead] = true"); }) || !unread) return;
  const int count = readOr([&] { return unread->Count(); });
  if (count > 0) {
    const int answer = env().ui->msgBox(
        "There are unread emails in your inbox folder.\nShould Tollgate scan these emails?", platform::mb::kYesNo,
        "Tollgate First Run..");
    if (answer == platform::answer::kNo) leaveUnscreened(*this, *unread, count);
  }
  // Saved at once, not only at the shut-down: a service that is killed, or
  // runs for weeks, must not ask again at its next start.
  prop_LastRun = platform::formatDate(passDate(*this));
  platform::skipOnError([&] { settingsStore().saveValue(*this, "LastRun"); });
}

int ScreeningLayer::screenBacklog() {
  lists().refillIfChanged(Quarantined);
  auto unread = readOr([&] { return CMailFolder(Inbox).restrict("[UnRead] = true"); });
  const int count = unread ? readOr([&] { return unread->Count(); }) : 0;
  if (count > 0) platform::skipOnError([&] { unread->ReadAhead(); });
  int screened = 0;
  for (int position = 1; position <= count && !env().loop->stopRequested(); ++position) {
    auto handle = readOr([&] { return unread->At(position); });
    if (!handle) continue;
    const CMailItem item(handle);
    if (stampOf(item) != kLeftUnscreened) continue;
    screenMessage(item, false);
    ++screened;
  }
  screeningLog().flush();
  platform::log::info("screened " + std::to_string(screened) + " messages left unscreened at the first run");
  return screened;
}

void ScreeningLayer::resyncInbox() {
  if (bBusy || !prop_TollgateOn || prop_LastRun.empty() || !Inbox) return;
  if (!unscreenedMailWaits(*this)) return;
  platform::log::info("unscreened mail found in the Inbox by the periodic check; screening it");
  processInbox();
}

void ScreeningLayer::startResyncTimer() {
  resyncTimer_ = std::make_shared<int>(0);
  platform::repeatEvery(*env().loop, kResyncIntervalMs, resyncTimer_, [this] { platform::skipOnError([&] { resyncInbox(); }); });
}

bool ScreeningLayer::scanUnread() {
  if (!processedIds) processedIds = screenedIdsTable();
  // A pass rescans while mail keeps coming; each scan must see what another
  // process wrote to the lists meanwhile (a sendmail approval).
  lists().refillIfChanged(Quarantined);
  auto unread = readOr([&] { return CMailFolder(Inbox).restrict("[UnRead] = true"); });
  const int count = unread ? readOr([&] { return unread->Count(); }) : 0;
  if (count == 0) return false;

  // Each message is read in turn: the store may parse the next ones on
  // another core meanwhile.
  platform::skipOnError([&] { unread->ReadAhead(); });
  // The scan's stamps share commits: the store moves a message's file only
  // once its stamp is committed, and commits at the end of the scan.
  const auto batch = oMAPIUtils ? readOr([&] { return oMAPIUtils->BatchSaves(); }) : nullptr;
  bool screened = false;
  for (int position = 1; position <= count; ++position) {
    // A stop is honoured between two messages: what is left stays unread
    // and is screened at the next start.
    if (env().loop->stopRequested()) {
      stoppedWithMailUnscreened = true;
      break;
    }
    auto handle = readOr([&] { return unread->At(position); });
    if (!handle) continue;  // gone since the scan began
    const CMailItem item(handle);
    const std::string key = processedKey(item);
    // The screened ids are asked first: the class may need the whole message
    // parsed, and each rescan of a pass meets again all the mail it left
    // unread in the Inbox.
    if (processedIds->Exists(key) || !scanScreens(item)) continue;
    processedIds->Add(key, 0);
    countArrival(*this, screenMessage(item, false));
    screened = true;
  }
  return screened;
}

}  // namespace tollgate
