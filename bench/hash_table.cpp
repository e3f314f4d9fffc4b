// CHashTable as the approved-list cache is sized (2000 buckets, 2048 slots,
// chunks of 1024, IgnoreCase) holding 10,000 upper-case addresses, beside
// std::unordered_map doing the same work. Prints the longest bucket chain
// before the timings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "lists/hash_table.h"
#include "platform/variant.h"

namespace {

using tollgate::CHashTable;
using tollgate::platform::Variant;

// kKeys is both the number of keys in each container and the per-iteration count the per_add
// counter divides by.
constexpr int kKeys = 10000;

// Addresses shaped like a real approved list: name-like local parts, a few
// hundred domains shared by many senders, upper-cased as the caches keep them.
std::vector<std::string> makeAddresses(int count, unsigned seed) {
  static const char* const first[] = {"ANN", "BOB", "CAROL", "DAVE", "ERIN", "FRANK", "GRACE", "HEIDI",
                                      "IVAN", "JUDY", "MALLORY", "OSCAR", "PEGGY", "TRENT", "VICTOR", "WALTER"};
  static const char* const last[] = {"LEE", "SMITH", "JONES", "BROWN", "NGUYEN", "GARCIA", "MILLER", "DAVIS",
                                     "WILSON", "MOORE", "TAYLOR", "CLARK", "LEWIS", "WALKER", "YOUNG", "KING"};
  static const char* const tld[] = {"COM", "ORG", "NET", "DE", "CO.UK", "FR"};
  std::mt19937 random(seed);
  std::vector<std::string> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Each pick is random() % 16 over the 16 names in each array, and random() % 6 over the six
    // endings below.
    std::string address = first[random() % 16];
    address += random() % 2 ? "." : "_";
    address += last[random() % 16];
    address += std::to_string(i);
    address += "@MAIL";
    // 400 mail numbers times 6 endings gives at most 2,400 domains, so many senders share one.
    address += std::to_string(random() % 400);
    address += ".EXAMPLE.";
    address += tld[random() % 6];
    out.push_back(std::move(address));
  }
  return out;
}

const std::vector<std::string>& present() {
  // The keys are built once with a fixed seed, so every benchmark and every run uses the same
  // 10,000 addresses.
  static const auto keys = makeAddresses(kKeys, 1);
  return keys;
}

// Same shapes, other numbers: none of them is in the table.
const std::vector<std::string>& absent() {
  static const auto keys = [] {
    auto keys = makeAddresses(kKeys, 2);
    // No first name starts with X. The prefix therefore keeps each key out of the table, even
    // where seed 2 happens to repeat an address that seed 1 made.
    for (auto& key : keys) key = "X" + key;
    return keys;
  }();
  return keys;
}

void sizeAsApprovedCache(CHashTable& table) {
  table.SetSize(2000, 2048, 1024);
  table.setIgnoreCase(true);
}

CHashTable& filledTable() {
  // The table is built once and shared by both Exists benchmarks, so its filling is never inside
  // their timing.
  static CHashTable table = [] {
    CHashTable t;
    sizeAsApprovedCache(t);
    for (auto& key : present()) t.Add(key, "+");
    return t;
  }();
  return table;
}

std::unordered_map<std::string, Variant>& filledMap() {
  static std::unordered_map<std::string, Variant> map = [] {
    std::unordered_map<std::string, Variant> m;
    // The map compares keys exactly, which matches the ignore-case table only because every key is
    // already upper-case.
    for (auto& key : present()) m.emplace(key, "+");
    return m;
  }();
  return map;
}

template <class Lookup>
void lookups(benchmark::State& state, const std::vector<std::string>& keys, Lookup lookup) {
  // The index wraps to 0 after the last key, so runs longer than 10,000 iterations reuse the keys
  // in the same order.
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}

void BM_CHashTable_Exists_Hit(benchmark::State& state) {
  auto& table = filledTable();
  lookups(state, present(), [&](const std::string& key) { return table.Exists(key); });
}

void BM_CHashTable_Exists_Miss(benchmark::State& state) {
  auto& table = filledTable();
  lookups(state, absent(), [&](const std::string& key) { return table.Exists(key); });
}

void BM_UnorderedMap_Find_Hit(benchmark::State& state) {
  auto& map = filledMap();
  lookups(state, present(), [&](const std::string& key) { return map.find(key) != map.end(); });
}

void BM_UnorderedMap_Find_Miss(benchmark::State& state) {
  auto& map = filledMap();
  lookups(state, absent(), [&](const std::string& key) { return map.find(key) != map.end(); });
}

// Time per added key: each iteration empties the container (untimed) and
// adds all 10,000 keys.
void perKey(benchmark::State& state) {
  // kIsIterationInvariantRate multiplies 10,000 by the iteration count and divides by the elapsed
  // time, giving keys per second. kInvert turns that into seconds per key: 10,000 adds in 1 ms
  // show as 100 ns.
  state.counters["per_add"] =
      benchmark::Counter(kKeys, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CHashTable_Add(benchmark::State& state) {
  CHashTable table;
  sizeAsApprovedCache(table);
  for (auto _ : state) {
    state.PauseTiming();
    // Emptying the table is paused, so only the 10,000 adds are timed.
    table.RemoveAll();
    state.ResumeTiming();
    for (auto& key : present()) table.Add(key, "+");
  }
  perKey(state);
}

void BM_UnorderedMap_Emplace(benchmark::State& state) {
  std::unordered_map<std::string, Variant> map;
  for (auto _ : state) {
    state.PauseTiming();
    map.clear();
    state.ResumeTiming();
    for (auto& key : present()) map.emplace(key, "+");
  }
  perKey(state);
}

BENCHMARK(BM_CHashTable_Exists_Hit);
BENCHMARK(BM_CHashTable_Exists_Miss);
BENCHMARK(BM_UnorderedMap_Find_Hit);
BENCHMARK(BM_UnorderedMap_Find_Miss);
BENCHMARK(BM_CHashTable_Add);
BENCHMARK(BM_UnorderedMap_Emplace);

}  // namespace

int main(int argc, char** argv) {
  // Building the table here keeps its filling out of every timing. The mean is keys over buckets:
  // 10,000 over 2,000 prints 5.0.
  auto& table = filledTable();
  std::printf("CHashTable: %d keys in %d buckets, longest chain %d (mean %.1f)\n", table.Count(), table.hashSize(),
              table.longestChain(), static_cast<double>(table.Count()) / table.hashSize());
  benchmark::Initialize(&argc, argv);
  // Flags the library does not know end the program with status 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
