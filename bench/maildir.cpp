// The Maildir store over 10,000 messages of about 5 KB (plain and
// multipart/alternative, a third of them read):
//   - "[UnRead] = true" over the Inbox, which reads only file names.
//     Target: under 50 ms.
//   - reading sender, subject and body of every message, each parsed from
//     its file. Target: at least 5,000 messages a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "sample_text.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_files.h"
#include "platform/maildir/maildir_store.h"

namespace {

using namespace tollgate::platform;
using namespace tollgate::platform::maildir;

constexpr int kMessages = 10000;

std::string messageText(int n, std::mt19937& random) {
  std::string headers =
      "Return-Path: <sender" + std::to_string(n) + "@example.org>\n"
      "Received: from mx" + std::to_string(n % 7) + ".example.org (mx.example.org [192.0.2.7])\n"
      "\tby mail.example.net (Postfix) with ESMTPS id 4SVx1h2" + std::to_string(n) + "\n"
      "\tfor <bob@example.net>; Tue, 14 Nov 2023 22:13:20 +0000 (UTC)\n"
      "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>\n"
      "To: Bob Stone <bob@example.net>\n"
      "Subject: =?UTF-8?Q?Quarterly_report_n=C2=BA_" + std::to_string(n) + "?=\n"
      "Date: Tue, 14 Nov 2023 22:13:20 +0000\n"
      "Message-ID: <" + std::to_string(n) + "@example.org>\n"
      "MIME-Version: 1.0\n";
  auto body = words(random, 3800);
  if (n % 2 == 0) return headers + "Content-Type: text/plain; charset=utf-8\n\n" + body;
  return headers + "Content-Type: multipart/alternative; boundary=\"b\"\n\n--b\n"
                   "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
         body.substr(0, 2000) + "\n--b\nContent-Type: text/html; charset=utf-8\n\n<p>" + body.substr(0, 1000) +
         "</p>\n--b--\n";
}

// The Maildir, made once for all benchmarks and removed at exit.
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
      std::ofstream(path, std::ios::binary) << messageText(n, random);
    }
  }
  ~BenchMaildir() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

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
    auto items = inbox->Items();
    for (int i = 1, n = items->Count(); i <= n; ++i) {
      auto item = asMail(items->At(i));
      bytes += item->SenderEmailAddress().size() + item->Subject().size() + item->Body().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadSenderSubjectBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
