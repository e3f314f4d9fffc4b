// The Maildir store over 10,000 messages of about 5 KB (plain and
// multipart/alternative, a third of them read):
//   - "[UnRead] = true" over the Inbox, which reads only file names.
//     Target: under 50 ms.
//   - reading sender, subject and body of every message, each parsed from
//     its file. Target: at least 5,000 messages a second.
#include <benchmark/benchmark.h>

#include "bench_maildir.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"

namespace {

using namespace tollgate::platform;
using namespace tollgate::platform::maildir;

using bench::BenchMaildir;
using bench::kMessages;

const BenchMaildir& maildir() {
  static BenchMaildir made;
  return made;
}

void BM_UnreadRestrict(benchmark::State& state) {
  PollEventLoop loop;
  MaildirStore store(loop, {.root = maildir().root()});
  auto inbox = store.defaultFolder(olFolderInbox);
  int unread = 0;
  for (auto _ : state) {
    unread = inbox->Items()->Restrict("[UnRead] = true")->Count();
    benchmark::DoNotOptimize(unread);
  }
  if (unread != kMessages - (kMessages + 2) / 3) state.SkipWithError("wrong unread count");
}
BENCHMARK(BM_UnreadRestrict)->Unit(benchmark::kMillisecond);

void BM_ReadSenderSubjectBody(benchmark::State& state) {
  PollEventLoop loop;
  MaildirStore store(loop, {.root = maildir().root()});
  auto inbox = store.defaultFolder(olFolderInbox);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Fresh handles each round: every message is parsed from its file again.
    bytes += bench::readSenderSubjectBody(*inbox->Items());
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadSenderSubjectBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
