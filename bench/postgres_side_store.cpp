// Saves of the item store in an account's PostgreSQL schema, on a cluster
// started here that flushes every commit to disk as a real server does:
// a save alone (its own commit) and saves in a batch of a scan (one
// commit for many), each of an item with two user properties that replace
// the ones it had, as a scan's stamps do.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/postgres/postgres_database.h"
#include "platform/postgres/postgres_side_store.h"
#include "support/postgres_server.h"

namespace {

using namespace tollgate::platform;
using store_common::ItemMetadata;

postgres::PostgresSideStore& sideStore() {
  static tollgate::testing::PostgresServer server;
  static postgres::PostgresAccess access{.passwordFile = server.passwordFile().string()};
  static postgres::PostgresSideStore side = [] {
    // The test cluster's settings skip the disk; a commit's cost is its flush.
    server.query("ALTER SYSTEM SET fsync = on");
    server.query("ALTER SYSTEM SET synchronous_commit = on");
    server.query("SELECT pg_reload_conf()");
    postgres::PostgresDatabaseProvider(access).createDatabase(server.url("bench"), [](Connection&) {});
    return postgres::PostgresSideStore(server.url("bench"), access);
  }();
  return side;
}

ItemMetadata stamp(int n) {
  ItemMetadata data;
  data.userProperties = {{"TG Action", n % 2 ? "approved" : "held"}, {"TG Code", "BLUE" + std::to_string(n)}};
  return data;
}

void saveAlone(benchmark::State& state) {
  auto& side = sideStore();
  int n = 0;
  for (auto _ : state) side.save("INBOX/" + std::to_string(n % 1000), stamp(n)), ++n;
}

void saveInABatch(benchmark::State& state) {
  auto& side = sideStore();
  int n = 0;
  side.beginBatch();
  for (auto _ : state) side.save("INBOX/" + std::to_string(n % 1000), stamp(n)), ++n;
  side.endBatch();
}

BENCHMARK(saveAlone)->Iterations(1000);
BENCHMARK(saveInABatch)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
