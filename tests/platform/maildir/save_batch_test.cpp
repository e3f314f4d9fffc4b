// Batches of saves in the item store, in a SQLite file or a PostgreSQL
// schema: saves share a commit until the batch ends, another program on
// the mailbox sees them only once committed, and
// nothing moves a message file ahead of what was saved for it. The older
// file layout is brought to the current one with its data.
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maildir_fixture.h"
#include "platform/error.h"
#include "platform/postgres/postgres_database.h"
#include "platform/postgres/postgres_side_store.h"
#include "platform/store_common/side_store.h"
#include "support/postgres_server.h"

namespace tollgate::platform::maildir::testing {

using namespace tollgate::platform::store_common;
using tollgate::testing::PostgresServer;
namespace {

ItemMetadata stamped(const std::string& status) { return {.userProperties = {{"TG Action", status}}}; }

std::string stampIn(SideStore& side, const std::string& entryId) {
  auto data = side.load(entryId);
  return data.userProperties.empty() ? "" : data.userProperties.front().second;
}

// A raw connection to the store's file, as another program has one.
class RawFile {
 public:
  explicit RawFile(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  }
  ~RawFile() { sqlite3_close(db_); }
  void run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + text);
    }
  }
  std::string text(const std::string& sql) {
    std::string out;
    sqlite3_exec(
        db_, sql.c_str(),
        [](void* to, int, char** values, char**) {
          *static_cast<std::string*>(to) += std::string(values[0] ? values[0] : "NULL") + ";";
          return 0;
        },
        &out, nullptr);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The batch contract on both engines: the SQLite file of a mailbox and an
// account's PostgreSQL schema.
class SaveBatchTest : public ::testing::TestWithParam<std::string> {
 protected:
  SaveBatchTest() {
    if (postgresql()) {
      server_ = std::make_unique<PostgresServer>();
      postgres::PostgresDatabaseProvider(access()).createDatabase(server_->url("account"), [](Connection&) {});
    }
    mine_ = open();
    other_ = open();
  }

  bool postgresql() const { return GetParam() == "postgresql"; }
  postgres::PostgresAccess access() const { return {.passwordFile = server_->passwordFile().string()}; }
  std::unique_ptr<SideStore> open() {
    if (postgresql()) return std::make_unique<postgres::PostgresSideStore>(server_->url("account"), access());
    return std::make_unique<SqliteSideStore>(file_);
  }
  int batchLimit() const { return postgresql() ? postgres::PostgresSideStore::kBatchLimit : SqliteSideStore::kBatchLimit; }
  // Another program's rule that refuses every new item row of `entryId`.
  void refuse(const std::string& entryId) {
    if (!postgresql()) {
      RawFile(file_).run("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.entry_id = '" + entryId +
                         "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
      return;
    }
    server_->query(
        "CREATE FUNCTION account.refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused'; "
        "END$$; CREATE TRIGGER refuse BEFORE INSERT ON account.ttg_items FOR EACH ROW WHEN (NEW.entry_id = '" +
        entryId + "') EXECUTE FUNCTION account.refuse()");
  }

  TempDir temp_;
  std::filesystem::path file_ = temp_.path() / "tollgate-items.sqlite";
  std::unique_ptr<PostgresServer> server_;
  std::unique_ptr<SideStore> mine_;
  std::unique_ptr<SideStore> other_;  // another program on the same mailbox
};

INSTANTIATE_TEST_SUITE_P(, SaveBatchTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(SaveBatchTest, SavesOfABatchReachOtherProgramsWhenTheOutermostBatchEnds) {
  mine_->save("alone", stamped("approved"));
  EXPECT_EQ(stampIn(*other_, "alone"), "approved") << "outside a batch every save commits";

  mine_->beginBatch();
  mine_->save("a", stamped("approved"));
  mine_->save("b", stamped("approved domain"));
  EXPECT_EQ(stampIn(*mine_, "b"), "approved domain") << "the batch reads its own saves";
  mine_->beginBatch();
  mine_->endBatch();
  EXPECT_EQ(stampIn(*other_, "a"), "") << "an inner batch's end commits nothing";
  mine_->endBatch();
  EXPECT_EQ(stampIn(*other_, "a"), "approved");
  EXPECT_EQ(stampIn(*other_, "b"), "approved domain");
}

TEST_P(SaveBatchTest, EveryOtherChangeCommitsTheBatchFirst) {
  const int limit = batchLimit();
  const std::vector<std::pair<const char*, std::function<void(SideStore&)>>> changes = {
      {"commit", [](SideStore& side) { side.commit(); }},
      {"delivery record", [](SideStore& side) { side.saveDelivery("out", {.attempts = 1, .inFlight = true}); }},
      {"message id", [](SideStore& side) { side.saveMessageId("mid", "<1@example.org>"); }},
      {"rename", [](SideStore& side) { side.rename("gone", "elsewhere"); }},
      {"a batch that fills up", [limit](SideStore& side) {
         for (int n = 1; n < limit; ++n) side.save("filler" + std::to_string(n), stamped("x"));
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const std::string entryId = std::string("before ") + name;
    mine_->beginBatch();
    mine_->save(entryId, stamped("held"));
    change(*mine_);
    EXPECT_EQ(stampIn(*other_, entryId), "held");
    mine_->endBatch();
  }
}

TEST_P(SaveBatchTest, AFailedSaveUndoesItselfAloneAndTheBatchGoesOn) {
  mine_->save("refused", stamped("old"));
  refuse("refused");
  mine_->beginBatch();
  EXPECT_THROW(mine_->save("refused", stamped("new")), Error) << "the batch's first save";
  mine_->save("first", stamped("approved"));
  EXPECT_THROW(mine_->save("refused", stamped("new")), Error) << "a save amid the batch";
  mine_->save("last", stamped("approved"));
  mine_->endBatch();
  EXPECT_EQ(stampIn(*other_, "first"), "approved");
  EXPECT_EQ(stampIn(*other_, "refused"), "old") << "its deletes were undone with it";
  EXPECT_EQ(stampIn(*other_, "last"), "approved");

  mine_->beginBatch();
  EXPECT_THROW(mine_->save("refused", stamped("new")), Error);
  mine_->endBatch();
  mine_->save("after", stamped("approved"));
  EXPECT_EQ(stampIn(*other_, "after"), "approved") << "a batch of only a failed save leaves no transaction open";
}

// The older file layout of the SQLite store.
class SqliteLayoutTest : public ::testing::Test {
 protected:
  TempDir temp_;
  std::filesystem::path file_ = temp_.path() / "tollgate-items.sqlite";
  SqliteSideStore mine_{file_};
  SqliteSideStore other_{file_};
};

TEST_F(SqliteLayoutTest, AStoreOfTheOlderLayoutIsClusteredWithItsData) {
  {
    RawFile old(file_);
    old.run(
        "CREATE TABLE items(entry_id TEXT PRIMARY KEY, expiry INTEGER, no_aging INTEGER NOT NULL DEFAULT 0, "
        "subject TEXT);"
        "CREATE TABLE user_properties(entry_id TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, "
        "value TEXT NOT NULL, PRIMARY KEY(entry_id, position));"
        "INSERT INTO items VALUES('held', 1800000000, 1, 'Re: lunch');"
        "INSERT INTO user_properties VALUES('held', 1, 'TG Action', 'arrived'), ('held', 2, 'Challenge', 'BLUE42');");
  }
  const ItemMetadata expected{.userProperties = {{"TG Action", "arrived"}, {"Challenge", "BLUE42"}},
                              .expiry = TimePoint(TimePoint::duration(1800000000)),
                              .noAging = true,
                              .subject = "Re: lunch"};
  EXPECT_EQ(mine_.load("held"), expected);
  EXPECT_EQ(RawFile(file_).text("SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%WITHOUT ROWID' "
                                "ORDER BY name"),
            "items;user_properties;");
  mine_.save("held", stamped("challenged"));
  EXPECT_EQ(stampIn(other_, "held"), "challenged");
}

// Through the store: a scan stamps mail that stays and mail it moves; the
// move commits everything saved before it, so the moved file never gets
// ahead of its stamp.
// A move inside a batch waits for the batch's commit: the item is where it
// goes at once, its file follows once the saves before it are committed,
// at the batch's end or when a folder is listed.
TEST_F(MaildirTest, AMoveInABatchWaitsForItsCommitAndItsFileFollows) {
  deliver(message("Ann <ann@example.org>", "bob@example.net", "Stays"), "1.M1P1.h");
  deliver(message("Spam <spam@example.biz>", "bob@example.net", "Goes"), "2.M1P1.h");
  deliver(message("Spam <spam@example.biz>", "bob@example.net", "Goes too"), "3.M1P1.h");
  SqliteSideStore other(root_ / "tollgate-items.sqlite");
  auto batch = app()->CreateMailUtilities()->BatchSaves();
  ASSERT_TRUE(batch);
  auto items = mailIn(*inbox());
  for (auto& item : items) {
    item->AddUserProperty("TG Action")->SetValue(item->Subject() == "Stays" ? "approved" : "deleted");
    item->Save();
  }
  items[1]->Delete();
  EXPECT_EQ(filesIn(root_, "new"), (std::vector<std::string>{"1.M1P1.h", "2.M1P1.h", "3.M1P1.h"}))
      << "the file waits for the commit";
  EXPECT_EQ(stampIn(other, "2.M1P1.h"), "");

  // Listing a folder makes the moves that wait, the commit first.
  EXPECT_EQ(mailIn(*folder(olFolderDeletedItems)).size(), 1u);
  EXPECT_EQ(filesIn(root_ / ".Trash", "cur"), (std::vector<std::string>{"2.M1P1.h:2,"}));
  EXPECT_EQ(stampIn(other, "2.M1P1.h"), "deleted");
  EXPECT_EQ(stampIn(other, "1.M1P1.h"), "approved");

  // Another program reads the message before its file follows: it follows
  // from where that program put it.
  items[2]->Delete();
  std::filesystem::rename(root_ / "new" / "3.M1P1.h", root_ / "cur" / "3.M1P1.h:2,S");
  items[0]->AddUserProperty("Note")->SetValue("later");
  items[0]->Save();
  batch.reset();
  EXPECT_EQ(other.load("1.M1P1.h").userProperties.size(), 2u) << "the batch's end commits the rest";
  EXPECT_EQ(filesIn(root_ / ".Trash", "cur"), (std::vector<std::string>{"2.M1P1.h:2,", "3.M1P1.h:2,S"}));
}

}  // namespace
}  // namespace tollgate::platform::maildir::testing
