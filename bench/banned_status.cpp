// bannedStatus on a clean message (no list matches, so every word list is
// searched to the end) with 1,000 words of each kind and a 100 KB body: the
// cost every screened message pays. Target: under 1 ms.
#include <benchmark/benchmark.h>

#include <random>

#include "addin/tollgate_main.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/scripted_ui.h"

namespace {

using namespace tollgate;

std::string randomWord(std::mt19937& random, const char* letters, int minLength, int maxLength) {
  std::string word(std::uniform_int_distribution<int>(minLength, maxLength)(random), ' ');
  auto count = std::char_traits<char>::length(letters);
  for (auto& c : word) c = letters[std::uniform_int_distribution<std::size_t>(0, count - 1)(random)];
  return word;
}

void BM_BannedStatusCleanMessage(benchmark::State& state) {
  platform::Environment env;
  env.ui = std::make_shared<platform::memory::ScriptedUi>();
  env.clock = std::make_shared<platform::memory::FakeClock>();
  TollgateMain tg(env);
  tg.lists().setCache(ContactList::kBanned, std::make_unique<CHashTable>());
  tg.lists().cache(ContactList::kBanned)->setIgnoreCase(true);
  tg.lists().cache(ContactList::kBanned)->SetSize(2000);

  // Words and text share one alphabet, so the search keeps walking into
  // partial matches, but words of 8 to 12 random letters practically never
  // occur whole: the worst case, every list searched to its end.
  std::mt19937 random(42);
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  for (auto where : {BannedIn::kAddress, BannedIn::kName, BannedIn::kAddressOrName, BannedIn::kAnywhere})
    for (int i = 0; i < 1000; ++i) tg.lists().bannedWords(where).push_back(randomWord(random, letters, 8, 12));
  std::string body;
  while (body.size() < 100 * 1024) body += randomWord(random, letters, 2, 9) + (body.size() % 70 < 8 ? "\r\n" : " ");
  const std::string name = "Ann Lee", subject = "Quarterly report and minutes";

  std::string matched;
  std::string probe = "ann.lee@example.org";
  if (tg.lists().bannedStatus(probe, name, subject, body, matched) != kNotBanned) {
    state.SkipWithError(("the message matched \"" + matched + "\"").c_str());
    return;
  }
  for (auto _ : state) {
    std::string address = "ann.lee@example.org";
    benchmark::DoNotOptimize(tg.lists().bannedStatus(address, name, subject, body, matched));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BannedStatusCleanMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
