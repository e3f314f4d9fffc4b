// The system's statements on both engines of the contacts database: the
// lists, the templates, the screening log and the sent-mail memory give
// the same answers on SQLite and on PostgreSQL.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "challenge/sent_mail.h"
#include "lists/contact_lists.h"
#include "lists/database_setup.h"
#include "lists/default_templates.h"
#include "platform/error.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/scripted_ui.h"
#include "platform/postgres/postgres_database.h"
#include "platform/sqlite/sqlite_database.h"
#include "stats/screening_log.h"
#include "support/error_of.h"
#include "support/postgres_server.h"

namespace tollgate {
namespace {

using platform::Variant;

// One contacts database, new for each test, on the engine the test runs on.
class Engine {
 public:
  // Each test gets its own Engine and asks it for the provider and path it then opens. The
  // destructor is virtual because the fixture holds the engine through this base.
  virtual ~Engine() = default;
  virtual std::shared_ptr<platform::DatabaseProvider> provider() = 0;
  virtual std::string path() = 0;
};

class SqliteEngine final : public Engine {
 public:
  SqliteEngine() {
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, so on success pattern itself
    // names the new folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-engines-XXXXXX").string();
    // The conditional throws when mkdtemp returns null, so a test never runs with an empty folder
    // path.
    folder_ = ::mkdtemp(pattern.data()) ? pattern : throw std::runtime_error("mkdtemp failed");
  }
  ~SqliteEngine() override {
    // The error_code overload of remove_all does not throw, so a folder that cannot be removed
    // does not fail teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::shared_ptr<platform::DatabaseProvider> provider() override {
    return std::make_shared<platform::sqlite::SqliteDatabaseProvider>();
  }
  // Only a path inside the fresh folder. The fixture's createContactsDatabase makes the file.
  std::string path() override { return folder_ + "/contacts.db"; }

 private:
  std::string folder_;
};

class PostgresEngine final : public Engine {
 public:
  // The provider gets the server's password file so that connections opened from the URL can
  // authenticate.
  std::shared_ptr<platform::DatabaseProvider> provider() override {
    return std::make_shared<platform::postgres::PostgresDatabaseProvider>(
        platform::postgres::PostgresAccess{.passwordFile = server_.passwordFile().string()});
  }
  // On PostgreSQL the path is a connection URL for the account_one database on the test server,
  // where SQLite uses a file path.
  std::string path() override { return server_.url("account_one"); }

 private:
  testing::PostgresServer server_;
};

class ContactsEnginesTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs after all members below are built. The database is created first and only then opened by
  // lists, because open expects it to exist.
  ContactsEnginesTest() {
    createContactsDatabase(*provider, path);
    lists.open(path);
  }

  // Any name other than postgresql falls back to SQLite.
  static std::unique_ptr<Engine> engineFor(const std::string& name) {
    if (name == "postgresql") return std::make_unique<PostgresEngine>();
    return std::make_unique<SqliteEngine>();
  }

  // A second connection, as another process of the account would have.
  std::shared_ptr<platform::Connection> other() {
    // Each call makes a new connection from the same provider to the same path, so its writes do
    // not come from the connection lists holds.
    auto db = provider->createConnection();
    db->Open(path);
    return db;
  }

  // Members initialise in declaration order, and the next two lines rely on that: provider and
  // path both call engine.
  std::unique_ptr<Engine> engine = engineFor(GetParam());
  std::shared_ptr<platform::DatabaseProvider> provider = engine->provider();
  std::string path = engine->path();
  platform::memory::FakeClock clock;
  // today is fixed so that the date an approval records can be compared with a literal. The UI is
  // scripted, and quarantineOnView and isOwnAddress always answer false.
  ContactLists lists{{.database = provider,
                      .ui = std::make_shared<platform::memory::ScriptedUi>(),
                      .quarantineOnView = [] { return false; },
                      .isOwnAddress = [](const std::string&) { return false; },
                      .today = [] { return std::string("2026-12-12"); }}};
};

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST_P(ContactsEnginesTest, TheListsKeepOrderIgnoreCaseAndRefuseDuplicates) {
  lists.insert(ContactList::kApproved, "Ann@Example.org", "Ann");
  lists.insert(ContactList::kApproved, "bob@example.org", "Bob");
  lists.insert(ContactList::kApproved, "#casino", "");
  // The address was inserted in mixed case and is found with another mix, so lookups ignore case
  // on both engines.
  EXPECT_TRUE(lists.contains(ContactList::kApproved, "ANN@example.ORG"));
  auto duplicate = errorOf([&] { lists.insert(ContactList::kApproved, "ann@EXAMPLE.org", "Again"); });
  EXPECT_EQ(duplicate.number(), platform::errors::kDuplicateRow) << duplicate.description();

  // A changed row keeps its place.
  lists.update(ContactList::kApproved, "ann@example.org", "ann@example.net", "Ann N");
  // ann was inserted first, so the changed row staying at the head shows that update rewrites the
  // row in place rather than appending it.
  EXPECT_EQ(lists.entries(ContactList::kApproved),
            (Entries{{"ann@example.net", "Ann N"}, {"bob@example.org", "Bob"}, {"#casino", ""}}));

  // A move whose insert fails changes nothing, inside its transaction;
  // the next one goes through.
  lists.insert(ContactList::kBanned, "bob@example.org", "Bob");
  // The lookup differs in case from the stored address. The move fails because bob is already
  // banned, so approved still holds bob for the next move.
  EXPECT_FALSE(lists.move(ContactList::kApproved, ContactList::kBanned, "BOB@example.org", "Bob"));
  EXPECT_TRUE(lists.move(ContactList::kApproved, ContactList::kBulk, "bob@example.org", "Bob"));
  EXPECT_EQ(lists.entries(ContactList::kApproved), (Entries{{"ann@example.net", "Ann N"}, {"#casino", ""}}));
  EXPECT_EQ(lists.entries(ContactList::kBulk), (Entries{{"bob@example.org", "Bob"}}));

  // approveSenderEx stamps the row with the fixed today and the given origin, and approvalOf reads
  // them back through a differently cased address.
  EXPECT_TRUE(lists.approveSenderEx("carol@example.org", "Carol", ContactLists::kByAnswer));
  auto approval = lists.approvalOf("CAROL@example.org");
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->added, "2026-12-12");
  EXPECT_EQ(approval->origin, ContactLists::kByAnswer);
  // The test expects the upgrade to report success on a database that createContactsDatabase has
  // just made.
  EXPECT_TRUE(upgradeContactsDatabase(*lists.connection()));

  // Another process's change moves the version this one watches.
  auto before = lists.databaseVersion();
  ASSERT_TRUE(before);
  other()->Execute("DELETE FROM TAPPROVED WHERE email = ?", {"#casino"});
  EXPECT_NE(lists.databaseVersion(), before);
}

TEST_P(ContactsEnginesTest, TemplatesReadAndWriteBackThroughAnUpdatableRecordset) {
  auto db = lists.connection();
  auto rows = db->OpenUpdatable("SELECT * FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID", {kTextChallengeTemplate});
  ASSERT_FALSE(rows->Eof());
  // Field names are given in a different case from the schema, so field lookup ignores case on
  // both engines.
  EXPECT_EQ(rows->Field("title").text(), "Text challenge");
  EXPECT_EQ(rows->Field("messagesubject").text(), kDefaultChallengeSubject);
  rows->SetField("MESSAGESUBJECT", "Please confirm");
  rows->Update();
  rows->Close();
  // The insert leaves MESSAGESUBJECT unset, and toText reads it back as an empty string in the
  // second expected row.
  db->Execute("INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES (?, ?, ?)", {"Second", "Body", kTextChallengeTemplate});

  // Reading through a second connection shows that the updatable write was committed.
  auto reread = other()->Execute("SELECT ID, TITLE, MESSAGESUBJECT FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID",
                                 {kTextChallengeTemplate});
  std::vector<std::string> seen;
  for (; !reread->Eof(); reread->MoveNext())
    seen.push_back(reread->Field("Title").toText() + "|" + reread->Field("MessageSubject").toText() + "|" +
                   (reread->Field("id").isInteger() ? "int" : "other"));
  EXPECT_EQ(seen, (std::vector<std::string>{"Text challenge|Please confirm|int", "Second||int"}));
}

TEST_P(ContactsEnginesTest, TheScreeningLogAndTheSentMailAnswerAlike) {
  ScreeningLog log([&] { return lists.connection(); }, clock);
  const auto now = clock.now();
  // Two challenges go to the same address in different case. lastChallenge gives the later one
  // truncated to whole seconds, so times are kept at second precision.
  log.recordChallenge("Dan@example.org", now - std::chrono::hours(2));
  log.recordChallenge("dan@example.org", now - std::chrono::hours(1));
  EXPECT_EQ(log.lastChallenge("DAN@EXAMPLE.ORG"), std::chrono::floor<std::chrono::seconds>(now - std::chrono::hours(1)));
  // Ending the interval twice does no harm. Afterwards lastChallenge has nothing, yet
  // challengesSince still counts both, so ending an interval keeps the recorded challenges.
  log.endInterval("dan@example.org", now);
  log.endInterval("dan@example.org", now);
  EXPECT_FALSE(log.lastChallenge("dan@example.org"));
  EXPECT_EQ(log.challengesSince(now - std::chrono::hours(3)), 2);

  // Two counts are flushed and two more are not. counts() still reports held as 3, so it combines
  // both, listing held before released.
  log.count(clock.today(), "held");
  log.count(clock.today(), "held");
  log.flush();
  log.count(clock.today(), "held");
  log.count(clock.today(), "released");
  auto counts = log.counts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].counter + "=" + std::to_string(counts[0].count), "held=3");
  EXPECT_EQ(counts[1].counter + "=" + std::to_string(counts[1].count), "released=1");

  const auto written = platform::unixSeconds(now);
  // The repeated b is stored once, so digestEntries returns two ids. They are sorted here because
  // their order is not part of the expectation.
  EXPECT_TRUE(log.recordDigest({.writtenAt = written, .entryIds = {"b", "a", "b"}}));
  EXPECT_EQ(log.latestDigest()->writtenAt, written);
  auto entries = log.digestEntries(written);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a", "b"}));
  log.forgetDigest(written);
  EXPECT_TRUE(log.digestEntries(written).empty());

  SentMail sent([&] { return lists.connection(); }, clock);
  // One message id is remembered for two recipients in different domains. repliedBy matches when
  // any given id is known and the domain equals a recipient's domain in any case; example.org, the
  // id's own domain, is no recipient's.
  sent.remember("<m1@example.org>", {"eve@Example.COM"}, now - std::chrono::hours(1));
  sent.remember("<m1@example.org>", {"fay@example.net"}, now - std::chrono::hours(2));
  EXPECT_TRUE(sent.repliedBy({"<other@x>", "<m1@example.org>"}, "EXAMPLE.com"));
  EXPECT_TRUE(sent.repliedBy({"<m1@example.org>"}, "example.net"));
  EXPECT_FALSE(sent.repliedBy({"<m1@example.org>"}, "example.org"));
}

// The empty prefix and the generator returning the parameter make the instances show up as sqlite
// and postgresql in test names.
INSTANTIATE_TEST_SUITE_P(, ContactsEnginesTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tollgate
