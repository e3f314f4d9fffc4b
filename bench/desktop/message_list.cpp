// Opening a folder of 10,000 messages in the explorer's message list, from
// the folder switch to the first paint of the list. Target: under 300 ms.
//
// Run with QT_QPA_PLATFORM=offscreen (set here when unset).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <random>

#include "desktop/message_list.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_files.h"
#include "platform/maildir/maildir_store.h"
#include "sample_text.h"

namespace {

using namespace tollgate::platform;
using namespace tollgate::platform::maildir;

constexpr int kMessages = 10000;

// The Maildir, made once and removed at exit: 10,000 messages of about
// 4 KB, a third of them read.
class BenchMaildir {
 public:
  BenchMaildir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    createMaildir(root_);
    std::mt19937 random(1);
    for (int n = 0; n < kMessages; ++n) {
      auto unique = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.bench";
      auto path = n % 3 == 0 ? root_ / "cur" / (unique + ":2,S") : root_ / "new" / unique;
      std::ofstream(path, std::ios::binary)
          << "From: Sender " << n << " <sender" << n << "@example.org>\nTo: Bob Stone <bob@example.net>\n"
          << "Subject: Quarterly report " << n << "\nDate: Tue, 14 Nov 2023 22:13:20 +0000\n"
          << "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"
          << words(random, 3800);
    }
  }
  ~BenchMaildir() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

void BM_OpenFolderToFirstPaint(benchmark::State& state) {
  static BenchMaildir maildir;
  PollEventLoop loop;
  MaildirStore store(loop, {.root = maildir.root()});
  tollgate::desktop::MessageList list;
  QTableView view;
  view.resize(1000, 700);
  view.setModel(&list);
  view.show();
  int rows = 0;
  for (auto _ : state) {
    list.setFolder(store.defaultFolder(olFolderInbox));
    view.viewport()->repaint();  // paints now, reading the rows in sight
    rows = list.rowCount();
    state.PauseTiming();
    list.setFolder(nullptr);
    state.ResumeTiming();
  }
  if (rows != kMessages) state.SkipWithError("the list does not hold every message");
  state.counters["rows"] = rows;
}
BENCHMARK(BM_OpenFolderToFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
