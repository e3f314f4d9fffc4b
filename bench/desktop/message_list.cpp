// Opening a folder of 10,000 messages (bench_maildir.h) in the explorer's
// message list, from the folder switch to the first paint of the list.
// Target: under 300 ms.
//
// Filtering those 10,000 messages by sender, subject and text, as each
// keystroke in the filter box does. Target: under 50 ms, for the first
// keystroke right after the folder opened as for every later one. The
// folder's text index is read between the window's events from the moment
// the folder opens; the time until it is complete is measured on its own.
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

// One sample Maildir for every benchmark of the program.
const BenchMaildir& sample() {
  static BenchMaildir maildir;
  return maildir;
}

// Delivers the window's events, as its loop would between keystrokes,
// until the list's text index is complete.
void completeTextIndex(tollgate::desktop::MessageList& list) {
  while (!list.textIndexed()) QApplication::processEvents();
}

void BM_OpenFolderToFirstPaint(benchmark::State& state) {
  PollEventLoop loop;
  MaildirStore store(loop, {.root = sample().root()});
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

// The first keystroke after a folder opened and painted, before any of its
// text was indexed.
void BM_FirstKeystrokeInColdFolder(benchmark::State& state) {
  PollEventLoop loop;
  MaildirStore store(loop, {.root = sample().root()});
  tollgate::desktop::MessageList list;
  QTableView view;
  view.resize(1000, 700);
  view.setModel(&list);
  view.show();
  int shown = 0;
  for (auto _ : state) {
    state.PauseTiming();
    list.setFilter("");
    list.setFolder(store.defaultFolder(olFolderInbox));
    view.viewport()->repaint();
    state.ResumeTiming();
    list.setFilter("report");
    shown = list.rowCount();
  }
  state.counters["shown"] = shown;
}
BENCHMARK(BM_FirstKeystrokeInColdFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

// From opening the folder until every message's text is in the index,
// the window delivering its events meanwhile.
void BM_TextIndexComplete(benchmark::State& state) {
  PollEventLoop loop;
  MaildirStore store(loop, {.root = sample().root()});
  tollgate::desktop::MessageList list;
  list.setFilter("report");
  for (auto _ : state) {
    state.PauseTiming();
    list.setFolder(nullptr);
    state.ResumeTiming();
    list.setFolder(store.defaultFolder(olFolderInbox));
    completeTextIndex(list);
  }
  state.counters["shown"] = list.rowCount();
}
BENCHMARK(BM_TextIndexComplete)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each keystroke once the index is complete: a word that most messages
// hold, then one that few do ("Sender 4242" matches one sender), then a
// word that none holds.
void BM_FilterTenThousand(benchmark::State& state) {
  PollEventLoop loop;
  MaildirStore store(loop, {.root = sample().root()});
  tollgate::desktop::MessageList list;
  list.setFolder(store.defaultFolder(olFolderInbox));
  completeTextIndex(list);
  const QString words[] = {"report", "sender4242@example.org", "no-such-word-anywhere"};
  int shown = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    list.setFilter(words[next++ % 3]);
    shown = list.rowCount();
  }
  if (list.folderCount() != kMessages) state.SkipWithError("the list does not hold every message");
  state.counters["rows"] = list.folderCount();
  state.counters["last shown"] = shown;
}
BENCHMARK(BM_FilterTenThousand)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
