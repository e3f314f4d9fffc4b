// The IMAP store's start-up scan: 10,000 unread messages of about 5 KB (the
// Maildir benchmark's, bench_maildir.h) in the Inbox of a Dovecot server on
// 127.0.0.1 (started by the bench, as the tests do), read as the add-in's
// first scan reads them: "[UnRead] = true", then sender, subject and body of
// each. Target: at least 1,000 messages a second, which needs the fetches
// batched.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench_maildir.h"
#include "dovecot_server.h"
#include "platform/event_loop.h"
#include "platform/imap/imap_store.h"

namespace {

using namespace tollgate::platform;
using namespace tollgate::platform::imap;

using bench::kMessages;
using bench::messageText;

// The server and its mail, made once and removed at exit. The messages are
// delivered straight into the Maildir (as a delivery agent does); the
// server indexes them on first use.
class BenchServer {
 public:
  BenchServer() {
    ImapConnection(server_.account()).select("INBOX");  // makes the Maildir
    auto inbox = server_.maildir();
    struct stat owner {};
    if (::stat(inbox.c_str(), &owner) != 0) std::abort();
    std::mt19937 random(1);
    for (int n = 0; n < kMessages; ++n) {
      auto file = inbox / "new" / (std::to_string(1700000000 + n) + ".M" + std::to_string(n) + ".bench");
      std::ofstream(file, std::ios::binary) << messageText(n, random);
      if (::chown(file.c_str(), owner.st_uid, owner.st_gid) != 0) std::abort();
    }
    ImapConnection(server_.account()).select("INBOX");  // indexed once, outside the timing
  }
  ImapAccount account() const { return server_.account(); }
  std::filesystem::path dir() const { return server_.dir(); }

 private:
  testing::DovecotServer server_;
};

BenchServer& server() {
  static BenchServer made;
  return made;
}

void BM_ImapStartupScan(benchmark::State& state) {
  auto& bench = server();
  std::size_t bytes = 0;
  int seen = 0;
  for (auto _ : state) {
    // A fresh store each round, as at start-up: every message is fetched again.
    PollEventLoop loop;
    ImapStore store(loop, {.account = bench.account(), .sideStore = bench.dir() / "side.sqlite",
                           .fetchBatch = static_cast<std::size_t>(state.range(0))});
    auto unread = store.defaultFolder(olFolderInbox)->Items()->Restrict("[UnRead] = true");
    seen = unread->Count();
    bytes += bench::readSenderSubjectBody(*unread);
  }
  benchmark::DoNotOptimize(bytes);
  if (seen != kMessages) state.SkipWithError("wrong unread count");
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ImapStartupScan)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
