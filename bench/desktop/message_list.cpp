// Opening a folder of 10,000 messages (bench_maildir.h) in the explorer's
// message list, from the folder switch to the first paint of the list.
// Target: under 300 ms.
//
// Run with QT_QPA_PLATFORM=offscreen (set here when unset).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTableView>

#include "bench_maildir.h"
#include "desktop/message_list.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"

namespace {

using namespace tollgate::platform;
using namespace tollgate::platform::maildir;

using bench::BenchMaildir;
using bench::kMessages;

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
