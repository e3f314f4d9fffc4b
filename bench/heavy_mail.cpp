// One mail to 60,000 addresses (a 720 KB To header), which anyone can send:
//   - read: its recipients and To text parsed from the file;
//   - listed: its row as `tollgate list` shows it;
//   - screened: held as a stranger's mail by screenMessage.
// Each is a fresh parse of the file. Target: each under 100 ms (it took
// minutes while every address scanned the whole header).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "bench_main.h"
#include "cli/listing.h"
#include "platform/maildir/maildir_files.h"

namespace {

using namespace tollgate;
using namespace tollgate::platform;
namespace fs = std::filesystem;

constexpr int kAddresses = 60000;

std::string heavyMail() {
  std::string to = "To: ann@xn--bcher-kva.example";
  for (int n = 1; n < kAddresses; ++n) to += ",\n r" + std::to_string(n) + "@example.org";
  return "From: Crowd Sender <crowd@spam.example>\n" + to +
         "\nSubject: to all of you\nDate: Tue, 14 Nov 2023 22:13:20 +0000\nMessage-ID: <crowd@spam.example>\n\n"
         "Hello, everyone.\n";
}

// A Maildir holding the heavy mail unread, removed at the end.
class Mailbox {
 public:
  Mailbox() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-bench-heavy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    maildir::createMaildir(root_);
    for (const char* folder : {".Quarantined", ".Prescreened", ".Trash", ".Outbox", ".Sent"})
      maildir::createMaildir(root_ / folder);
  }
  ~Mailbox() { fs::remove_all(root_); }
  void deliver() const { std::ofstream(root_ / "new" / "1700000000.M1P1.heavy", std::ios::binary) << mail(); }
  const fs::path& root() const { return root_; }

 private:
  static const std::string& mail() {
    static const std::string text = heavyMail();
    return text;
  }
  fs::path root_;
};

std::shared_ptr<MailItem> onlyMessage(MailFolder& folder) {
  auto items = folder.Items();
  return items->Count() == 1 ? asMail(items->At(1)) : nullptr;
}

void BM_ReadRecipients(benchmark::State& state) {
  Mailbox mailbox;
  mailbox.deliver();
  PollEventLoop loop;
  maildir::MaildirStore store(loop, {.root = mailbox.root(), .log = [](const std::string&) {}});
  std::size_t read = 0;
  for (auto _ : state) {
    auto item = onlyMessage(*store.defaultFolder(olFolderInbox));
    read = item->Recipients().size() + item->To().size();
  }
  benchmark::DoNotOptimize(read);
}
BENCHMARK(BM_ReadRecipients)->Unit(benchmark::kMillisecond);

void BM_ListRow(benchmark::State& state) {
  Mailbox mailbox;
  mailbox.deliver();
  PollEventLoop loop;
  maildir::MaildirStore store(loop, {.root = mailbox.root(), .log = [](const std::string&) {}});
  std::size_t rows = 0;
  for (auto _ : state) rows = cli::messageRows(*store.defaultFolder(olFolderInbox)).size();
  if (rows != 1) state.SkipWithError("the row is missing");
}
BENCHMARK(BM_ListRow)->Unit(benchmark::kMillisecond);

void BM_ScreenAsStranger(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Mailbox mailbox;
    mailbox.deliver();
    auto screening = std::make_unique<bench::BenchMain>(mailbox.root());
    auto item = CMailItem(onlyMessage(*screening->tg.Inbox));
    state.ResumeTiming();

    const int result = screening->tg.screenMessage(item, false);

    state.PauseTiming();
    if (result != kScreenQuarantined) state.SkipWithError(("not held: " + std::to_string(result)).c_str());
    screening.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScreenAsStranger)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
