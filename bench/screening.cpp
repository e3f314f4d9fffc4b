// The start-up scan over a real Maildir: 10,000 unread messages of about
// 4 KB screened end to end (parsed, stamped, saved, moved or deleted) with
// 10,000 approved addresses and 1,000 banned words in the caches, learn mode
// on as installed. The mix: 45% approved senders (stay in the Inbox), 5% an
// approved domain, 40% unknown senders (quarantined), 10% banned by a word
// (deleted). Target: at least 2,000 messages a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench_main.h"
#include "sample_text.h"
#include "lists/database_setup.h"
#include "platform/maildir/maildir_files.h"

namespace {

using namespace tollgate;
using namespace tollgate::platform;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kApproved = 10000;
constexpr int kBannedWords = 1000;

std::string approvedAddress(int n) { return "friend" + std::to_string(n) + "@example.org"; }

// The sender of message n, following the mix above.
std::string senderOf(int n) {
  switch (n % 20) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
      return approvedAddress(n % kApproved);
    case 9: return "someone" + std::to_string(n) + "@partner.example";  // approved domain
    case 10: case 11: return "offers" + std::to_string(n) + "@bulk.example";  // banned word "bulk"
    default: return "stranger" + std::to_string(n) + "@unknown.example";
  }
}

std::string messageText(int n, std::mt19937& random) {
  const std::string sender = senderOf(n);
  return "Return-Path: <" + sender + ">\n"
         "Received: from mx" + std::to_string(n % 7) + ".example.org (mx.example.org [192.0.2.7])\n"
         "\tby mail.example.net (Postfix) with ESMTPS id 4SVx1h2" + std::to_string(n) + "\n"
         "\tfor <bob@example.net>; Tue, 14 Nov 2023 22:13:20 +0000 (UTC)\n"
         "From: Sender " + std::to_string(n) + " <" + sender + ">\n"
         "To: Bob Stone <bob@example.net>\n"
         "Subject: Quarterly report " + std::to_string(n) + "\n"
         "Date: Tue, 14 Nov 2023 22:13:20 +0000\n"
         "Message-ID: <" + std::to_string(n) + "@example.org>\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\n\n" + words(random, 3800);
}

std::string randomWord(std::mt19937& random) {
  std::string word(8 + random() % 5, ' ');
  for (auto& c : word) c = static_cast<char>('a' + random() % 26);
  return word;
}

// A temp folder with the contacts database and a Maildir of unread mail,
// removed at the end.
class Mailbox {
 public:
  Mailbox() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-bench-screening-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    maildir::createMaildir(root());
    std::mt19937 random(1);
    for (int n = 0; n < kMessages; ++n) {
      auto unique = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.bench";
      std::ofstream(root() / "new" / unique, std::ios::binary) << messageText(n, random);
    }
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
    for (int n = 0; n < kApproved - 1; ++n) approved->Add(approvedAddress(n), "+");
    approved->Add("@partner.example", "+");
    std::mt19937 random(7);
    for (auto where : {BannedIn::kAddress, BannedIn::kName, BannedIn::kAddressOrName, BannedIn::kAnywhere})
      for (int i = 0; i < kBannedWords / 4; ++i) tg.lists().bannedWords(where).push_back(randomWord(random));
    tg.lists().bannedWords(BannedIn::kAddress).back() = "bulk";
  }
};

void BM_StartUpScan(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto mailbox = std::make_unique<Mailbox>();
    auto screening = std::make_unique<Screening>(*mailbox);
    state.ResumeTiming();

    while (screening->tg.scanUnread()) {
    }

    state.PauseTiming();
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
}
BENCHMARK(BM_StartUpScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
