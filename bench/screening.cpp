// The start-up scan over a real Maildir: 10,000 unread messages of about
// 4 KB screened end to end (parsed, stamped, saved, moved or deleted) with
// 10,000 approved addresses and 1,000 banned words in the caches, learn mode
// on as installed. The mix: 45% approved senders (stay in the Inbox), 5% an
// approved domain, 40% unknown senders (quarantined), 10% banned by a word
// (deleted). Target: at least 2,000 messages a second.
//
// Beside it, the same messages are read parse-only (sender, subject, body;
// bench_maildir.h) in the same run: `share_of_parse` is screening's rate
// over that limit in elapsed time, `cpu_share_of_parse` in CPU time.
// Target: at least 0.5.
//
// Where each message's time goes: CPU time per message of the scan by
// step (perf and bench/screening_costs.py, below), one run on a quiet
// machine, with the log on /dev/null. "Before" is the build with the item
// store's batches and nothing else; "now" adds the read-ahead thread, the
// moves that wait for a batch's commit, and a settings text parsed once:
//
//   step                          before      now   (us of CPU a message)
//   parse (GMime, text repair)       46   14 + 38   the scan's thread + the
//                                                   read-ahead's
//   side-store writes (SQLite)       16        8   one commit for up to 64
//                                                   messages, moved or not
//   side-store reads                  4        2
//   moves (rename)                    7        6
//   list lookups                      8        5
//   log line                          1        1
//   header reads, guards, counts      2        2
//   rest                             11        9
//   in all                        93-95       83   45 of them on the scan's
//                                                   thread
//   parse-only read (the limit)   41-43       42
//
// The elapsed time is the scan's thread's: it parses a message itself only
// when the read-ahead thread is at the very one it needs next (about a
// quarter of them), so the two parse side by side instead of one waiting.
//
// System calls a message (strace -c over `tollgate run --once`, 3,000 of
// them), before this round: page writes 3.4, lock calls 6.8, stat calls
// 4.7; still a read, an open, a close and the log line's write each, and a
// rename for every held or deleted message.
//
// The log's way out matters: bench_screening piped into another program
// (`| grep`) pays for waking that program at every line, which cost the
// build before the read-ahead 30 us a message (share 0.31 against 0.42 on
// /dev/null); a file costs about what /dev/null does.
//
// Tried and dropped: telling the class from the header block alone, so
// that approved mail (half the mix) is never parsed whole. A header-only
// read of this mail costs nearly what a whole one does (GMime's parse of
// the header block, the message's teardown and the file's read are most
// of it; the body is one text part), while the other half then reads its
// header block twice: the parse rose from 45 to 62 us a message and the
// scan's CPU time by a tenth.
//
// To repeat it (one repetition is enough; stop it with callgrind_control -d
// once the first scan has logged its 10,000 lines):
//   valgrind --tool=callgrind build/bench/bench_screening
//   callgrind_annotate --inclusive=yes callgrind.out.PID
// and read ScreeningLayer::scanUnread (the scan), readSenderSubjectBody (the
// parse-only read) and the steps' functions under them. Elapsed and kernel
// time per step: perf, with bench/screening_costs.py:
//   perf record -F 499 --call-graph dwarf,16384 -o screening.perf build/bench/bench_screening
//   bench/screening_costs.py screening.perf
// The IMAP start-up read (bench_imap) profiles the same way: there the
// client's time is the parse (about 60%) and the fetch (about 8%); the rest
// of the elapsed time is the server's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>

#include "bench_maildir.h"
#include "bench_main.h"
#include "screening_mix.h"

namespace {

using namespace tollgate;
using namespace tollgate::platform;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kBannedWords = 1000;

using bench::approvedAddress;
using bench::kApprovedAddresses;

// A temp folder with the contacts database and a Maildir of unread mail,
// removed at the end.
class Mailbox {
 public:
  Mailbox() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-bench-screening-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    bench::writeScreeningMaildir(root(), kMessages);
  }
  ~Mailbox() { fs::remove_all(folder_); }
  fs::path root() const { return folder_ / "Maildir"; }
  std::string database() const { return (folder_ / "contacts.db").string(); }

 private:
  fs::path folder_;
};

// The main object as start-up leaves it, over the Maildir, with the lists
// of the mix in its caches.
struct Screening : bench::BenchMain {
  explicit Screening(const Mailbox& mailbox) : BenchMain(mailbox.root()) { fillCaches(); }

  // The caches as cacheTables leaves them for these lists. The held senders
  // keep their table's own size: the runs hold only a few.
  void fillCaches() {
    tg.lists().cache(ContactList::kApproved)->SetSize(2000);
    tg.lists().cache(ContactList::kBanned)->SetSize(2000);
    tg.lists().cache(ContactList::kBulk)->SetSize(1000);
    auto* approved = tg.lists().cache(ContactList::kApproved);
    for (int n = 0; n < kApprovedAddresses - 1; ++n) approved->Add(approvedAddress(n), "+");
    approved->Add(bench::kApprovedDomain, "+");
    const auto others = bench::otherBannedWords(kBannedWords);
    auto next = others.begin();
    for (auto where : {BannedIn::kAddress, BannedIn::kName, BannedIn::kAddressOrName, BannedIn::kAnywhere})
      for (int i = 0; i < kBannedWords / 4; ++i) tg.lists().bannedWords(where).push_back(*next++);
    tg.lists().bannedWords(BannedIn::kAddress).back() = bench::kBannedAddressWord;
  }
};

// Elapsed and CPU time of a stretch of this program, the CPU time of all
// its threads (the read-ahead's too). On a machine other work shares, the
// two shares differ: waits for the disk and for a turn on a core count only
// in the elapsed one.
struct Spent {
  double elapsed = 0;
  double cpu = 0;
  Spent& operator+=(const Spent& other) {
    elapsed += other.elapsed;
    cpu += other.cpu;
    return *this;
  }
};

class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpuSeconds()) {}
  Spent spent() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(), cpuSeconds() - cpu_};
  }

 private:
  static double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// The parse-only read of the same messages, timed on its own store: the
// files are in the page cache for both, so the two rates compare.
Spent parseOnlyTime(const Mailbox& mailbox) {
  PollEventLoop loop;
  maildir::MaildirStore store(loop, {.root = mailbox.root()});
  const Stopwatch watch;
  benchmark::DoNotOptimize(bench::readSenderSubjectBody(*store.defaultFolder(olFolderInbox)->Items()));
  return watch.spent();
}

void BM_StartUpScan(benchmark::State& state) {
  Spent parsing, screeningTime;
  for (auto _ : state) {
    state.PauseTiming();
    auto mailbox = std::make_unique<Mailbox>();
    parsing += parseOnlyTime(*mailbox);
    auto screening = std::make_unique<Screening>(*mailbox);
    const Stopwatch watch;
    state.ResumeTiming();

    while (screening->tg.scanUnread()) {
    }

    state.PauseTiming();
    screeningTime += watch.spent();
    const int left = screening->tg.Inbox->Items()->Count();
    const int held = screening->tg.Quarantined->Items()->Count();
    const int deleted = screening->tg.DeletedItems->Items()->Count();
    if (left != kMessages / 2 || held != kMessages * 4 / 10 || deleted != kMessages / 10)
      state.SkipWithError(("unexpected outcome: " + std::to_string(left) + " left, " + std::to_string(held) +
                           " held, " + std::to_string(deleted) + " deleted")
                              .c_str());
    screening.reset();
    mailbox.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  // Screening's share of the parse limit, both measured in this run.
  const double messages = static_cast<double>(state.iterations()) * kMessages;
  state.counters["parse_only/s"] = messages / parsing.elapsed;
  state.counters["share_of_parse"] = parsing.elapsed / screeningTime.elapsed;
  state.counters["cpu_share_of_parse"] = parsing.cpu / screeningTime.cpu;
}
BENCHMARK(BM_StartUpScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
