// The cost of one statement of the contacts database on each engine: a
// lookup by address (what every list check of the options pages does) and
// an insert with its delete (an approval taken back), on an SQLite file
// and on a schema of a PostgreSQL cluster on loopback that the benchmark
// starts. The lists hold 10,000 approved entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "lists/database_setup.h"
#include "platform/postgres/postgres_database.h"
#include "platform/sqlite/sqlite_database.h"
#include "support/postgres_server.h"

namespace {

using namespace tollgate;
using namespace tollgate::platform;

// The database of one engine, made and filled once for all runs.
struct Engine {
  std::shared_ptr<DatabaseProvider> provider;
  std::string path;
  std::shared_ptr<Connection> db;

  void fill() {
    createContactsDatabase(*provider, path);
    db = provider->createConnection();
    db->Open(path);
    db->ExecuteNonQuery("BEGIN IMMEDIATE");
    for (int i = 0; i < 10000; ++i)
      db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)",
                          {"sender" + std::to_string(i) + "@example.org", "Sender"});
    db->ExecuteNonQuery("COMMIT");
  }
};

Engine& sqlite() {
  static Engine engine = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    Engine made{std::make_shared<sqlite::SqliteDatabaseProvider>(), pattern + "/contacts.db", nullptr};
    made.fill();
    return made;
  }();
  return engine;
}

Engine& postgresql() {
  static tollgate::testing::PostgresServer server;
  static Engine engine = [] {
    Engine made{std::make_shared<postgres::PostgresDatabaseProvider>(
                    postgres::PostgresAccess{.passwordFile = server.passwordFile().string()}),
                server.url("bench"), nullptr};
    made.fill();
    return made;
  }();
  return engine;
}

void lookup(benchmark::State& state, Engine& (*engine)()) {
  auto& db = *engine().db;
  int i = 0;
  for (auto _ : state) {
    auto rows = db.Execute("SELECT email, name FROM TAPPROVED WHERE email = ?",
                           {"SENDER" + std::to_string(i++ % 10000) + "@example.org"});
    benchmark::DoNotOptimize(rows->Eof());
  }
}

void insertAndDelete(benchmark::State& state, Engine& (*engine)()) {
  auto& db = *engine().db;
  for (auto _ : state) {
    db.ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"new@example.net", "New"});
    db.ExecuteNonQuery("DELETE FROM TAPPROVED WHERE email = ?", {"new@example.net"});
  }
}

// The same as one transaction, as a list's change runs: on PostgreSQL
// each statement inside is guarded so that failing it takes back only
// itself.
void insertAndDeleteInATransaction(benchmark::State& state, Engine& (*engine)()) {
  auto& db = *engine().db;
  for (auto _ : state) {
    db.ExecuteNonQuery("BEGIN IMMEDIATE");
    db.ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"new@example.net", "New"});
    db.ExecuteNonQuery("DELETE FROM TAPPROVED WHERE email = ?", {"new@example.net"});
    db.ExecuteNonQuery("COMMIT");
  }
}

BENCHMARK_CAPTURE(lookup, sqlite, sqlite);
BENCHMARK_CAPTURE(lookup, postgresql, postgresql);
BENCHMARK_CAPTURE(insertAndDelete, sqlite, sqlite);
BENCHMARK_CAPTURE(insertAndDelete, postgresql, postgresql);
BENCHMARK_CAPTURE(insertAndDeleteInATransaction, sqlite, sqlite);
BENCHMARK_CAPTURE(insertAndDeleteInATransaction, postgresql, postgresql);

}  // namespace

BENCHMARK_MAIN();
