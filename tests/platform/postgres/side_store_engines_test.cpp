// The side store's script on both implementations: the SQLite file and the
// account's PostgreSQL schema give the same transcript.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/postgres/postgres_database.h"
#include "platform/postgres/postgres_side_store.h"
#include "platform/store_common/side_store.h"
#include "postgres_server.h"
#include "support/error_of.h"

namespace tollgate::platform::store_common {
namespace {

using tollgate::testing::PostgresServer;

// The transcript prints time_since_epoch().count() in TimePoint's own ticks, so 1'800'000'000
// seconds shows up as 1800000000000000000, with nine more zeros.
TimePoint at(long long seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// Turns metadata into one line of text so the two engines can be compared. The properties print in
// the order their container holds them.
std::string describe(const ItemMetadata& data) {
  std::string text = data.noAging ? "no-aging" : "aging";
  if (data.expiry) text += " expires " + std::to_string(data.expiry->time_since_epoch().count());
  if (data.subject) text += " subject '" + *data.subject + "'";
  for (const auto& [name, value] : data.userProperties) text += " " + name + "=" + value;
  return text;
}

// Only the flags that are set appear, so a default state prints as 0 ''.
std::string describe(const DeliveryState& state) {
  return std::to_string(state.attempts) + (state.nextAttempt ? " next" : "") + (state.inFlight ? " in-flight" : "") +
         (state.givenUp ? " given-up" : "") + " '" + state.lastError + "'";
}

// Runs one fixed sequence of saves, renames, removals and deliveries on either engine, and notes
// what each step reads back for comparison with kTranscript.
std::vector<std::string> script(SideStore& side) {
  std::vector<std::string> lines;
  auto note = [&](const std::string& line) { lines.push_back(line); };
  note("nothing yet: " + describe(side.load("INBOX/1/7")));
  // The subject holds both kinds of quote, to check that they survive storage.
  side.save("INBOX/1/7", {.userProperties = {{"TG Action", "held"}, {"TG Code", "BLUE42"}},
                          .expiry = at(1'800'000'000),
                          .subject = "Re: it's \"quoted\""});
  side.save("INBOX/1/8", {.noAging = true});
  side.save("Junk/1/1", {.userProperties = {{"TG Action", "deleted"}}});
  side.saveMessageId("INBOX/1/7", "<a@example.org>");
  note("saved: " + describe(side.load("INBOX/1/7")));
  // A second save replaces all of the metadata: according to the transcript, the expiry, the
  // subject and TG Code are gone afterwards.
  side.save("INBOX/1/7", {.userProperties = {{"TG Action", "approved"}}});
  note("replaced: " + describe(side.load("INBOX/1/7")));
  // Entry 1/8 has no message id, so its transcript line ends in a space.
  for (const auto& entry : side.entriesUnder("INBOX/")) note("under INBOX/: " + entry.entryId + " " + entry.messageId);
  // 1/7 moves to 2/1 and then 1/8 moves onto the same id. The transcript shows that only 2/1
  // remains, holding 1/8's no-aging metadata and no message id.
  side.rename("INBOX/1/7", "INBOX/2/1");
  side.rename("INBOX/1/8", "INBOX/2/1");  // over what is there
  for (const auto& entry : side.entriesUnder("INBOX/")) note("renamed: " + entry.entryId + " " + entry.messageId);
  note("moved over: " + describe(side.load("INBOX/2/1")));
  side.remove("Junk/1/1");
  // A removed entry loads as default metadata, which prints as aging.
  note("removed: " + describe(side.load("Junk/1/1")));

  // Saving Outbox/b twice keeps only its second state. deliveries() lists a before b even though b
  // was saved first.
  side.saveDelivery("Outbox/b", {.attempts = 1, .inFlight = true});
  side.saveDelivery("Outbox/a", {.attempts = 3, .nextAttempt = at(1'800'000'060), .lastError = "421 try later"});
  side.saveDelivery("Outbox/b", {.attempts = 2, .givenUp = true, .lastError = "550 no"});
  for (const auto& [key, state] : side.deliveries()) note("delivery " + key + ": " + describe(state));
  // An empty state forgets the delivery: afterwards it reads as default and only Outbox/b is left.
  side.saveDelivery("Outbox/a", {});
  note("forgotten: " + describe(side.delivery("Outbox/a")) + ", left " + std::to_string(side.deliveries().size()));
  return lines;
}

const std::vector<std::string> kTranscript = {
    "nothing yet: aging",
    "saved: aging expires 1800000000000000000 subject 'Re: it's \"quoted\"' TG Action=held TG Code=BLUE42",
    "replaced: aging TG Action=approved",
    "under INBOX/: INBOX/1/7 <a@example.org>",
    "under INBOX/: INBOX/1/8 ",
    "renamed: INBOX/2/1 ",
    "moved over: no-aging",
    "removed: aging",
    "delivery Outbox/a: 3 next '421 try later'",
    "delivery Outbox/b: 2 given-up '550 no'",
    "forgotten: 0 '', left 1",
};

class SideStoreEnginesTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Each test gets a new temporary folder from mkdtemp. The PostgreSQL server starts only on the
  // first open of a postgresql instance, so the sqlite instance never starts one.
  SideStoreEnginesTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-side-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
  }
  ~SideStoreEnginesTest() override {
    std::error_code ignored;
    // The error_code overload is used so that a failed removal cannot throw from the destructor.
    std::filesystem::remove_all(folder, ignored);
  }

  std::unique_ptr<SideStore> open() {
    if (GetParam() == "sqlite") return std::make_unique<SqliteSideStore>(folder / "items.sqlite");
    if (!server) {
      server = std::make_unique<PostgresServer>();
      // The account's schema is created once, empty, when the server starts. Later opens reuse it,
      // so every store opened in one test shares its data.
      postgres::PostgresDatabaseProvider(access()).createDatabase(server->url("account"), [](Connection&) {});
    }
    return std::make_unique<postgres::PostgresSideStore>(server->url("account"), access());
  }
  // Reads server, so it may only be called after open() has created the server.
  postgres::PostgresAccess access() const { return {.passwordFile = server->passwordFile().string()}; }

  std::filesystem::path folder;
  std::unique_ptr<PostgresServer> server;
};

TEST_P(SideStoreEnginesTest, GivesTheSameTranscript) {
  auto side = open();
  EXPECT_EQ(script(*side), kTranscript);
  // What one store wrote, another of the account reads.
  EXPECT_EQ(describe(open()->load("INBOX/2/1")), "no-aging");
}

// The empty first argument gives no prefix, and the name generator returns the parameter itself,
// so the instances are named sqlite and postgresql.
INSTANTIATE_TEST_SUITE_P(, SideStoreEnginesTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Properties travel to PostgreSQL as arrays: no character of a name or
// value may end an element or the array, and a save that has fewer or
// more properties than the last one leaves exactly its own.
TEST_P(SideStoreEnginesTest, PropertiesKeepEveryCharacterAndTheirCount) {
  auto side = open();
  // Each save differs from the one before in count and content. Together they cover empty names
  // and values, commas, braces, backslashes, quotes, the word NULL and non-ASCII text.
  const std::vector<ItemMetadata> saves = {
      {.userProperties = {{"TG Action", "held"}, {"Note, \"quoted\"", "{a,b}\\ NULL"}, {"", "NULL"}}},
      {.userProperties = {{"Only", "\\\""}}, .noAging = true},
      {.userProperties = {{"TG Action", "approved"}, {"Empty", ""}, {"Ünïcode", "✓ ok"}, {"d", "}"}},
       .subject = "New"},
  };
  for (const auto& data : saves) {
    side->save("INBOX/1/1", data);
    // A freshly opened store must read back exactly what was saved, compared through
    // ItemMetadata's equality.
    EXPECT_EQ(open()->load("INBOX/1/1"), data) << describe(data);
  }
}

// Alone, and in a batch (its saves pipelined, here waited for within a
// time limit): the save that finds the server gone fails naming the store,
// and the next one connects again. What the batch saved before goes with
// the connection.
TEST(PostgresSideStoreTest, TheServerGoingAwayFailsTheSaveAndTheNextOneReconnects) {
  // Each pass gets its own server, so stopping the server in one pass cannot affect the other.
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "in a batch" : "alone");
    PostgresServer server;
    postgres::PostgresAccess access{.passwordFile = server.passwordFile().string(),
                                    .answerTimeoutMs = batch ? 10'000 : 0};
    postgres::PostgresDatabaseProvider(access).createDatabase(server.url("account"), [](Connection&) {});
    postgres::PostgresSideStore side(server.url("account"), access);
    if (batch) side.beginBatch();
    side.save("INBOX/1/1", {.noAging = true});

    server.stop();
    auto e = errorOf([&] { side.save("INBOX/1/2", {.noAging = true}); });
    EXPECT_EQ(e.number(), errors::kMailStore);
    EXPECT_NE(e.description().find(server.url("account")), std::string::npos) << e.description();
    server.start();
    // After the restart the same store object saves again without being rebuilt.
    side.save("INBOX/1/2", {.noAging = true});
    if (batch) {
      // Found gone by a read, the lost saves are reported by the next save.
      server.stop();
      EXPECT_THROW(side.load("INBOX/1/2"), Error);
      server.start();
      auto lost = errorOf([&] { side.save("INBOX/1/3", {.noAging = true}); });
      EXPECT_NE(lost.description().find("the batch's saves"), std::string::npos) << lost.description();
      // INBOX/1/2 is saved again because its earlier save went with the lost connection.
      side.save("INBOX/1/2", {.noAging = true});
      side.endBatch();
    }
    const auto entries = postgres::PostgresSideStore(server.url("account"), access).entriesUnder("INBOX/");
    // Alone, both 1/1 and 1/2 stay. In a batch, 1/1 went with the first lost connection and 1/3
    // failed, which leaves only 1/2.
    ASSERT_EQ(entries.size(), batch ? 1u : 2u);
    EXPECT_EQ(entries.back().entryId, "INBOX/1/2");
  }
}

}  // namespace
}  // namespace tollgate::platform::store_common
