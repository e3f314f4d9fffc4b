// The periodic Inbox check (resyncInbox) over the sample Maildir of 10,000
// messages, 6,666 of them unread. It runs every few minutes while the host
// is idle, so what counts is its cost when it finds nothing: every unread
// message already screened (stamped), as approved mail left unread is. It
// lists the Inbox's unread file names and asks the side store for each
// one's stamp; it parses no message. Target: under 100 ms of CPU time a
// check (every 3 minutes: well under 0.1% of a core).
#include <benchmark/benchmark.h>

#include "addin/tollgate_main.h"
#include "bench_maildir.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"
#include "platform/memory/memory_registry.h"
#include "platform/memory/scripted_ui.h"
#include "platform/sqlite/sqlite_database.h"

namespace {

using namespace tollgate;
using namespace tollgate::platform;

const bench::BenchMaildir& maildir() {
  static bench::BenchMaildir made;
  return made;
}

struct Host {
  Host()
      : store(loop, {.root = maildir().root(), .log = [](const std::string&) {}}),
        tg(Environment{.ui = std::make_shared<memory::ScriptedUi>(), .clock = std::make_shared<SystemClock>(),
                       .loop = std::shared_ptr<EventLoop>(&loop, [](EventLoop*) {}),
                       .registry = std::make_shared<memory::MemoryRegistry>(),
                       .database = std::make_shared<sqlite::SqliteDatabaseProvider>(), .http = {}, .shell = {},
                       .mailClient = {}}) {
    tg.oApp.object = store.application();
    tg.Inbox = tg.oApp->GetNamespace("MAPI")->GetDefaultFolder(olFolderInbox);
    tg.prop_TollgateOn = 1;
    tg.prop_LastRun = "2026-01-01";
  }

  // Stamps every unread message as a pass that found it approved would.
  int stampUnread() {
    auto unread = tg.Inbox->Items()->Restrict("[UnRead] = true");
    for (const auto& item : itemsOf(*unread)) {
      const CMailItem mail(item);
      tg.setStatus(&mail, "approved", true);
    }
    return unread->Count();
  }

  PollEventLoop loop;
  maildir::MaildirStore store;
  TollgateMain tg;
};

void BM_ResyncFindsNothing(benchmark::State& state) {
  Host host;
  const int unread = host.stampUnread();
  if (unread != bench::kMessages - (bench::kMessages + 2) / 3) state.SkipWithError("wrong unread count");
  const auto before = host.tg.lastPassCompleted;
  for (auto _ : state) host.tg.resyncInbox();
  if (host.tg.lastPassCompleted != before) state.SkipWithError("a pass ran");
  state.counters["unread"] = unread;
}
BENCHMARK(BM_ResyncFindsNothing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
