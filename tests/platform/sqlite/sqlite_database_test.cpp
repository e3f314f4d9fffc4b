/*
 * Tests the SQLite provider, its connections and recordsets, and runs the shared DatabaseEngines
 * cases against both an SQLite file and a PostgreSQL schema on a throw-away server. Each fixture
 * first calls createDatabase with initialiseTables, then createConnection, then Open on the same
 * path, and every case works on the tables and rows that this sequence leaves. TempDir gives each
 * case a private folder. runUnprivileged forks a child that drops root, runs a check and sends its
 * verdict back through a pipe, because root would otherwise write read-only files.
 */
#include "platform/sqlite/sqlite_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/postgres/postgres_database.h"
#include "support/error_of.h"
#include "support/postgres_server.h"

namespace tollgate::platform::sqlite {
namespace {

namespace fs = std::filesystem;

// mkdtemp creates the folder with mode 0700 under a unique name. The destructor removes it
// recursively and ignores errors.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-sqlite-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A missing file leaves the stream failed, which yields an empty string.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

// The table name is spliced into the SQL text, so it must be a fixed name and not a value. The
// count is read through its alias n.
std::int64_t countRows(Connection& db, const std::string& table) {
  auto rs = db.Execute("SELECT COUNT(*) AS n FROM " + table);
  return rs->Field("n").integer();
}

// Root writes to files whatever their mode says, so the read-only cases
// run in a child that has dropped to "nobody". Returns what `check`
// returned: empty when it passed.
std::string runUnprivileged(const std::function<std::string()>& check) {
  // A process that is not root already lacks write access to read-only files, so the check runs in
  // place.
  if (::geteuid() != 0) return check();
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  // The child closes the read end and calls setgid before setuid, because once the user is dropped
  // the group can no longer be changed.
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string result = "cannot drop privileges";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        // Exceptions are turned into text so the child always reports a verdict.
        result = check();
      } catch (const std::exception& e) {
        result = std::string("exception: ") + e.what();
      }
    }
    // "ok" marks a pass on the pipe; the parent turns it back into an empty string.
    if (result.empty()) result = "ok";
    // _exit skips atexit handlers and stream flushing, so the forked copy does not run the test
    // framework's shutdown a second time.
    [[maybe_unused]] auto written = ::write(pipeFds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string result;
  char buffer[512];
  // The parent closed its write end first, so the read reaches end of file once the child exits.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return result == "ok" ? "" : result;
}

// The tables the cases below work on, made the installer's way.
void initialiseTables(Connection& db) {
  db.ExecuteNonQuery("CREATE TABLE TAPPROVED (email TEXT COLLATE NOCASE UNIQUE, name TEXT)");
  db.ExecuteNonQuery(
      "CREATE TABLE TTGMESSAGES (ID INTEGER PRIMARY KEY, TITLE TEXT, MESSAGE TEXT, TYPE INTEGER, "
      "MESSAGESUBJECT VARCHAR(255) NULL)");
  // Four rows go in with IDs in insert order. Three have TYPE 0 (first, second, third) and
  // "picture" has TYPE 1; MESSAGESUBJECT stays NULL.
  for (auto [title, type] : {std::pair{"first", 0}, {"picture", 1}, {"second", 0}, {"third", 0}})
    db.ExecuteNonQuery("INSERT INTO TTGMESSAGES (TITLE, MESSAGE, TYPE) VALUES (?, ?, ?)",
                       {title, std::string("body of ") + title, type});
}

class SqliteDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("contacts.db");
    provider.createDatabase(path, initialiseTables);
    db = provider.createConnection();
    db->Open(path);
  }

  TempDir dir;
  std::string path;
  // The 200 ms value is the wait that the lock case sits through before its insert fails.
  SqliteDatabaseProvider provider{std::chrono::milliseconds(200)};
  std::shared_ptr<Connection> db;
};

// The cases every engine of the contacts database must answer alike: the
// file of SQLite and a schema of a throw-away PostgreSQL cluster.
class DatabaseEngines : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // For PostgreSQL, path is a URL naming the "account" database and the provider reads its
    // password from the server's file.
    if (GetParam() == "postgresql") {
      server = std::make_unique<tollgate::testing::PostgresServer>();
      provider = std::make_shared<postgres::PostgresDatabaseProvider>(
          postgres::PostgresAccess{.passwordFile = server->passwordFile().string()});
      path = server->url("account");
    } else {
      provider = std::make_shared<SqliteDatabaseProvider>(std::chrono::milliseconds(200));
      path = dir.file("contacts.db");
    }
    provider->createDatabase(path, initialiseTables);
    db = provider->createConnection();
    db->Open(path);
  }

  TempDir dir;
  // Members are destroyed in reverse order, so db and provider are released before server and dir.
  std::unique_ptr<tollgate::testing::PostgresServer> server;
  std::shared_ptr<DatabaseProvider> provider;
  std::string path;
  std::shared_ptr<Connection> db;
};

// The name generator returns the parameter, so each case is reported as …/sqlite or …/postgresql.
INSTANTIATE_TEST_SUITE_P(, DatabaseEngines, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(SqliteOpen, MissingFileIsReportedAndNotCreated) {
  TempDir dir;
  SqliteDatabaseProvider provider;
  // An empty path is treated like a missing file; none of the three may leave anything behind, as
  // checked at 338.
  for (const std::string& path : {dir.file("absent.db"), dir.file("no-such-folder/absent.db"), std::string()}) {
    SCOPED_TRACE(path);
    auto db = provider.createConnection();
    const Error e = errorOf([&] { db->Open(path); });
    EXPECT_EQ(e.number(), errors::kFileNotFound);
    EXPECT_NE(e.description().find("[ " + path + " ]"), std::string::npos) << e.description();
    EXPECT_FALSE(db->IsOpen());
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SqliteOpen, FileThatIsNotADatabaseIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.file("contacts.db");
  // Two hundred 'x' bytes cannot carry an SQLite header.
  const std::string text(200, 'x');
  writeFile(path, text);
  auto db = SqliteDatabaseProvider().createConnection();
  const Error e = errorOf([&] { db->Open(path); });
  EXPECT_EQ(e.number(), errors::kDatabase);
  EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
  EXPECT_NE(e.description().find("not a database"), std::string::npos) << e.description();
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(contentsOf(path), text);
}

TEST(SqliteCreate, NeverReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.file("contacts.db");
  writeFile(path, "the user's file");
  bool ran = false;
  // The initialiser must not run at all when the target already exists.
  const Error e = errorOf([&] { SqliteDatabaseProvider().createDatabase(path, [&](Connection&) { ran = true; }); });
  EXPECT_EQ(e.number(), errors::kFileAlreadyExists);
  EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
  EXPECT_FALSE(ran);
  EXPECT_EQ(contentsOf(path), "the user's file");
}

TEST(SqliteCreate, FailedInitialisationLeavesNoFile) {
  TempDir dir;
  const std::string path = dir.file("contacts.db");
  const Error e = errorOf([&] {
    // The first statement succeeds and the second fails on a missing table, so the error comes
    // from partway through initialisation.
    SqliteDatabaseProvider().createDatabase(path, [](Connection& db) {
      db.ExecuteNonQuery("CREATE TABLE T (a)");
      db.ExecuteNonQuery("INSERT INTO nowhere VALUES (1)");
    });
  });
  EXPECT_EQ(e.number(), errors::kDatabase);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a draft or the database was left behind";
}

TEST_P(DatabaseEngines, DuplicateEmailIsRefusedWithTheProviderCodeAndOneRowKept) {
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"JOHN@EXAMPLE.ORG", "John"});
  // The second value differs only in case, so it is a duplicate because of the collation.
  for (const char* again : {"JOHN@EXAMPLE.ORG", "john@example.org"}) {
    const Error e = errorOf(
        [&] { db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {again, "?"}); });
    EXPECT_EQ(e.number(), errors::kDuplicateRow) << again;
    EXPECT_EQ(e.number(), -2147467259);
  }
  EXPECT_EQ(countRows(*db, "TAPPROVED"), 1);
}

TEST_P(DatabaseEngines, EmailComparisonIgnoresCase) {
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"JOHN@EXAMPLE.ORG", "John"});
  // The lookup in lower case finds the upper-case row, and the field name "EMAIL" matches the
  // lower-case column.
  auto rs = db->Execute("SELECT * FROM TAPPROVED WHERE email = ?", {"john@example.org"});
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->Field("EMAIL").text(), "JOHN@EXAMPLE.ORG");
  EXPECT_EQ(db->ExecuteNonQuery("DELETE FROM TAPPROVED WHERE email = ?", {"John@Example.Org"}), 1);
}

TEST_P(DatabaseEngines, ValuesAreStoredVerbatimAndCannotChangeAStatement) {
  // The quotes, semicolon and comment marker would end the statement if the value were spliced
  // into SQL; bound as a parameter, it is stored unchanged.
  const std::string hostile = "o'brien\"@example.org'); DROP TABLE TAPPROVED; --";
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {hostile, "it's"});
  auto rs = db->Execute("SELECT email, name FROM TAPPROVED WHERE email = ?", {hostile});
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->Field("email").text(), hostile);
  EXPECT_EQ(rs->Field("name").text(), "it's");
  // A second statement smuggled behind the first is refused whole.
  EXPECT_EQ(errorOf([&] { db->ExecuteNonQuery("DELETE FROM TAPPROVED; DROP TABLE TAPPROVED"); }).number(),
            errors::kDatabase);
  // One row left shows that neither the DELETE nor the DROP ran.
  EXPECT_EQ(countRows(*db, "TAPPROVED"), 1);
}

TEST_P(DatabaseEngines, RecordsetWalksRowsLikeTheProvider) {
  // Three rows match, in the order first, second, third.
  auto rs = db->Execute("SELECT * FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID", {0});
  EXPECT_FALSE(rs->Bof());
  EXPECT_EQ(rs->FieldCount(), 5);
  EXPECT_EQ(rs->Field("title").text(), "first");
  EXPECT_TRUE(rs->Field("messageSubject").isEmpty());
  EXPECT_TRUE(rs->Field("Type").isInteger());
  rs->MoveLast();
  EXPECT_EQ(rs->Field("Title").text(), "third");
  rs->MoveFirst();
  // Move is relative to the current row: from first (index 0), Move(1) lands on second.
  rs->Move(1);
  EXPECT_EQ(rs->Field("Title").text(), "second");
  // From index 1, moving 5 passes the last row (index 2) and gives Eof instead of an error.
  rs->Move(5);
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(errorOf([&] { rs->Field("Title"); }).number(), errors::kNoCurrentRecord);
  EXPECT_EQ(errorOf([&] { rs->MoveNext(); }).number(), errors::kNoCurrentRecord);
  // Moving before the first row gives Bof, and MoveNext from there lands on the first row.
  rs->Move(-9);
  EXPECT_TRUE(rs->Bof());
  rs->MoveNext();
  EXPECT_EQ(rs->Field("Title").text(), "first");
  EXPECT_EQ(errorOf([&] { rs->Field("nonesuch"); }).number(), errors::kNoSuchField);
  rs->Close();
  // After Close, even Bof raises an error.
  EXPECT_EQ(errorOf([&] { rs->Bof(); }).number(), errors::kObjectClosed);

  // With no rows, Bof and Eof are both true and the columns are still known, but any move is
  // refused.
  auto none = db->Execute("SELECT * FROM TTGMESSAGES WHERE TYPE = ?", {7});
  EXPECT_TRUE(none->Bof());
  EXPECT_TRUE(none->Eof());
  EXPECT_EQ(none->FieldCount(), 5);
  EXPECT_EQ(errorOf([&] { none->MoveLast(); }).number(), errors::kNoCurrentRecord);
  EXPECT_EQ(errorOf([&] { none->Move(1); }).number(), errors::kNoCurrentRecord);
}

TEST_P(DatabaseEngines, UpdatableRecordsetWritesTheCurrentRowOnly) {
  auto rs = db->OpenUpdatable("SELECT * FROM TTGMESSAGES WHERE TYPE = ? ORDER BY ID", {0});
  // SetField shows in Field at once, and only Update writes the change.
  rs->Move(1);
  rs->SetField("message", "new body");
  rs->SetField("MessageSubject", "new subject");
  EXPECT_EQ(rs->Field("MESSAGE").text(), "new body");
  rs->Update();
  rs->MoveNext();
  // The edit pending on "third" is discarded by the move, so "third" keeps its body.
  rs->SetField("message", "dropped by the move");
  rs->MoveFirst();

  // A separate connection reads only what was actually written.
  auto check = provider->createConnection();
  check->Open(path);
  auto rows = check->Execute("SELECT TITLE, MESSAGE, MESSAGESUBJECT FROM TTGMESSAGES ORDER BY ID");
  std::vector<std::string> got;
  for (; !rows->Eof(); rows->MoveNext())
    got.push_back(rows->Field("TITLE").text() + "|" + rows->Field("MESSAGE").text() + "|" +
                  rows->Field("MESSAGESUBJECT").toText());
  EXPECT_EQ(got, (std::vector<std::string>{"first|body of first|", "picture|body of picture|",
                                           "second|new body|new subject", "third|body of third|"}));

  auto readOnly = db->Execute("SELECT * FROM TTGMESSAGES");
  // A plain Execute recordset refuses edits; an aggregate or a non-SELECT cannot be opened as
  // updatable.
  EXPECT_EQ(errorOf([&] { readOnly->SetField("message", "x"); }).number(), errors::kReadOnlyRecordset);
  EXPECT_EQ(errorOf([&] { db->OpenUpdatable("SELECT COUNT(*) FROM TTGMESSAGES"); }).number(), errors::kDatabase);
  EXPECT_EQ(errorOf([&] { db->OpenUpdatable("DELETE FROM TTGMESSAGES"); }).number(), errors::kDatabase);
}

TEST_P(DatabaseEngines, RecordsetOfAClosedConnectionCannotWrite) {
  auto rs = db->OpenUpdatable("SELECT * FROM TAPPROVED");
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"a@example.org", "A"});
  // The recordset is reopened after the insert so it holds a row to edit.
  rs = db->OpenUpdatable("SELECT * FROM TAPPROVED");
  db->Close();
  // SetField still works after the connection closes, and the failure only comes at Update.
  rs->SetField("name", "B");
  EXPECT_EQ(errorOf([&] { rs->Update(); }).number(), errors::kObjectClosed);
  EXPECT_EQ(errorOf([&] { db->Execute("SELECT 1"); }).number(), errors::kObjectClosed);
}

TEST_F(SqliteDatabase, ConnectionsShareTheFileInWriteAheadMode) {
  // With write-ahead logging, readers are not blocked by a writer on another connection.
  EXPECT_EQ(db->Execute("PRAGMA journal_mode")->Field("journal_mode").text(), "wal");
}

TEST_F(SqliteDatabase, LockHeldByAnotherWriterIsReportedAfterTheBusyTimeout) {
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"a@example.org", "A"});
  auto other = provider.createConnection();
  other->Open(path);
  // BEGIN IMMEDIATE takes the write lock at once. The uncommitted row stays invisible, so db still
  // counts 1.
  other->ExecuteNonQuery("BEGIN IMMEDIATE");
  other->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"b@example.org", "B"});

  EXPECT_EQ(countRows(*db, "TAPPROVED"), 1) << "readers go on while another process writes";
  const Error e =
      errorOf([&] { db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"c@example.org", "C"}); });
  // After waiting the 200 ms the insert fails as a general database error, not as kDuplicateRow.
  EXPECT_EQ(e.number(), errors::kDatabase) << "a lock is not a duplicate";
  EXPECT_NE(e.description().find("locked"), std::string::npos) << e.description();
  EXPECT_NE(e.description().find(path), std::string::npos) << e.description();

  other->ExecuteNonQuery("COMMIT");
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"c@example.org", "C"});
  // Once the lock is released the same insert succeeds: a, b and c make 3.
  EXPECT_EQ(countRows(*db, "TAPPROVED"), 3);
}

// With a writable folder SQLite keeps its shared-memory file beside the
// database; without one the file can only be read as immutable.
TEST_F(SqliteDatabase, ReadOnlyFileIsReadButNotWritten) {
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"a@example.org", "A"});
  // The connection is closed before chmod so nothing holds the file open for writing.
  db->Close();
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const std::string before = contentsOf(path);

  // 0777 leaves the folder writable and 0555 does not; both modes must read the row and refuse the
  // insert.
  for (mode_t folderMode : {0777, 0555}) {
    SCOPED_TRACE(folderMode);
    ASSERT_EQ(::chmod(dir.path().c_str(), folderMode), 0);
    const std::string failure = runUnprivileged([&]() -> std::string {
      auto readOnly = provider.createConnection();
      readOnly->Open(path);
      if (countRows(*readOnly, "TAPPROVED") != 1) return "the row cannot be read";
      try {
        readOnly->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"b@example.org", "B"});
        return "a read-only file was written";
      } catch (const Error& e) {
        if (e.number() != errors::kDatabase) return "wrong number " + std::to_string(e.number());
        if (e.description().find("readonly") == std::string::npos || e.description().find(path) == std::string::npos)
          return "unclear message: " + e.description();
      }
      return "";
    });
    EXPECT_EQ(failure, "");
    // The file's bytes must be unchanged after each read-only open.
    EXPECT_EQ(contentsOf(path), before);
  }
  ::chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace tollgate::platform::sqlite
