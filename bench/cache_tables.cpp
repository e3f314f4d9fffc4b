// cacheTables over a large contacts database: 10,000 approved entries,
// 10,000 banned entries of which 1,000 are banned words, 1,000 mailing
// lists, and 100 held messages in Quarantined. The fill runs at start-up
// and each time the options dialog closes, so it must stay well under a
// tenth of a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "addin/tollgate_main.h"
#include "lists/database_setup.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"
#include "platform/memory/scripted_ui.h"
#include "platform/sqlite/sqlite_database.h"

namespace {

using namespace tollgate;
using namespace tollgate::platform;

// mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the new
// folder's name; failure throws rather than letting the benchmark write into a folder that does
// not exist.
std::string makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
  return pattern;
}

// All 21,000 inserts run inside one BEGIN/COMMIT, so the file is written as one transaction rather
// than once per statement.
void fillLists(Connection& db) {
  db.ExecuteNonQuery("BEGIN");
  for (int i = 0; i < 10000; ++i)
    db.ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)",
                       {"sender" + std::to_string(i) + "@example" + std::to_string(i % 97) + ".org", "?"});
  static const char marks[] = {'#', '$', '^', '!'};
  for (int i = 0; i < 10000; ++i) {
    // The first 1,000 banned entries take one of the four marks in turn (i % 4): i = 5 gives
    // "$word5". The other 9,000 are addresses. The check after the loop expects the marked entries
    // to end up in the word lists and only the addresses in the banned cache.
    const std::string entry = i < 1000 ? std::string(1, marks[i % 4]) + "word" + std::to_string(i)
                                       : "banned" + std::to_string(i) + "@spam" + std::to_string(i % 53) + ".example";
    db.ExecuteNonQuery("INSERT INTO TBANNED (email, name) VALUES (?, ?)", {entry, "user banned"});
  }
  for (int i = 0; i < 1000; ++i)
    db.ExecuteNonQuery("INSERT INTO TGROUP (email, name) VALUES (?, ?)",
                       {"list" + std::to_string(i) + "@lists.example.org", "?"});
  db.ExecuteNonQuery("COMMIT");
}

void BM_cacheTables(benchmark::State& state) {
  const std::string folder = makeTempFolder();
  const std::string path = folder + "/contacts.db";
  auto provider = std::make_shared<sqlite::SqliteDatabaseProvider>();
  // The schema is made first. The inner block then fills it through a connection of its own, which
  // is destroyed at the closing brace before the lists open the same file.
  createContactsDatabase(*provider, path);
  {
    auto db = provider->createConnection();
    db->Open(path);
    fillLists(*db);
  }

  auto clock = std::make_shared<memory::FakeClock>();
  auto loop = std::make_shared<memory::FakeEventLoop>(*clock);
  auto ui = std::make_shared<memory::ScriptedUi>();
  memory::MemoryStore store(*loop);
  Environment env;
  env.ui = ui;
  env.clock = clock;
  env.loop = loop;
  env.database = provider;
  TollgateMain tg(env);
  tg.prop_DatabasePath = path;
  tg.lists().open(tg.prop_DatabasePath);
  // The 100 held messages have 100 different sender addresses, which is what the heldSenders count
  // of 100 below depends on.
  tg.Quarantined = store.defaultFolder(olFolderInbox)->AddFolder("Quarantined");
  for (int i = 0; i < 100; ++i) {
    memory::MessageData held;
    held.subject = "held";
    held.sender = AddressEntry{"SMTP", "stranger" + std::to_string(i) + "@example.net", "Stranger " + std::to_string(i)};
    store.addMessage(*tg.Quarantined, held);
  }
  // The caches already exist before the loop, so the timing covers only cacheTables filling them.
  tg.lists().createCaches();

  // Every iteration fills the same object again. The check reads what the last call left, so it
  // also catches entries piling up across calls.
  for (auto _ : state) tg.cacheTables();

  auto& lists = tg.lists();
  std::size_t words = 0;
  for (auto where : {BannedIn::kAddress, BannedIn::kName, BannedIn::kAddressOrName, BannedIn::kAnywhere})
    words += lists.bannedWords(where).size();
  // The expected counts are 10,000 approved, 9,000 banned addresses, 1,000 mailing lists, 1,000
  // words over the four word lists and 100 held senders.
  if (lists.cache(ContactList::kApproved)->Count() != 10000 || lists.cache(ContactList::kBanned)->Count() != 9000 ||
      lists.cache(ContactList::kBulk)->Count() != 1000 || words != 1000 || lists.heldSenders()->Count() != 100)
    state.SkipWithError("the caches were not filled completely");
  state.counters["approved"] = tg.lists().cache(ContactList::kApproved)->Count();
  state.counters["longest_chain"] = tg.lists().cache(ContactList::kApproved)->longestChain();

  // The lists are closed before the folder holding their database file is removed.
  tg.lists().close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_cacheTables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
