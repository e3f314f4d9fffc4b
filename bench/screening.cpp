// The start-up scan over a real Maildir: 10,000 unread messages of about
// 4 KB screened end to end (parsed, stamped, saved, moved or deleted) with
// 10,000 approved addresses and 1,000 banned words in the caches, learn mode
// on as installed. The mix: 45% approved senders (stay in the Inbox), 5% an
// approved domain, 40% unknown senders (quarantined), 10% banned by a word
// (deleted). Target: at least 2,000 messages a second.
//
// Beside it, the same messages are read parse-only (sender, subject, body;
// bench_maildir.h) in the same run: `share_of_parse` is screening's rate
// over that limit. Target: at least 0.5.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "bench_main.h"
#include "bench_maildir.h"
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

using Seconds = std::chrono::duration<double>;

// The parse-only read of the same messages, timed on its own store: the
// files are in the page cache for both, so the two rates compare.
Seconds parseOnlyTime(const Mailbox& mailbox) {
  PollEventLoop loop;
  maildir::MaildirStore store(loop, {.root = mailbox.root()});
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(bench::readSenderSubjectBody(*store.defaultFolder(olFolderInbox)->Items()));
  return std::chrono::steady_clock::now() - start;
}

void BM_StartUpScan(benchmark::State& state) {
  Seconds parsing{}, screeningTime{};
  for (auto _ : state) {
    state.PauseTiming();
    auto mailbox = std::make_unique<Mailbox>();
    parsing += parseOnlyTime(*mailbox);
    auto screening = std::make_unique<Screening>(*mailbox);
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();

    while (screening->tg.scanUnread()) {
    }

    state.PauseTiming();
    screeningTime += std::chrono::steady_clock::now() - start;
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
  state.counters["parse_only/s"] = messages / parsing.count();
  state.counters["share_of_parse"] = parsing.count() / screeningTime.count();
}
BENCHMARK(BM_StartUpScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
