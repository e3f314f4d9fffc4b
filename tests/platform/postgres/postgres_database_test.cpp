/*
 * Tests the PostgreSQL connection layer against a live test server. It covers parsing a URL into a
 * target, opening and creating schemas through PostgresDatabaseProvider, the error numbers and
 * messages, how a transaction behaves when one statement fails, reconnecting after the server
 * stops, and TLS certificate checking. The fixture starts one PostgresServer for the whole suite,
 * and each test uses schema names of its own, so the tests share the server but not their tables.
 * Connections come from provider.createConnection() and are opened with the server's URL for a
 * schema. Error descriptions are checked to name the target URL and never to hold a password.
 */
#include "platform/postgres/postgres_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/postgres/postgres_target.h"
#include "postgres_server.h"
#include "support/error_of.h"

namespace tollgate::platform::postgres {
namespace {

using tollgate::testing::PostgresServer;

TEST(PostgresUrlTest, TakesTheTargetApartAndRefusesWhatCannotBeUsed) {
  auto target = parsePostgresUrl("postgresql://ann@db.example.org:6543/mail?schema=ann_1");
  EXPECT_EQ(target.user, "ann");
  EXPECT_EQ(target.host, "db.example.org");
  EXPECT_EQ(target.port, 6543);
  EXPECT_EQ(target.database, "mail");
  EXPECT_EQ(target.schema, "ann_1");
  // A bracketed IPv6 host is kept without its brackets, and a URL without a port gets 5432.
  EXPECT_EQ(parsePostgresUrl("postgresql://ann@[::1]/mail?schema=a").host, "::1");
  EXPECT_EQ(parsePostgresUrl("postgresql://ann@h/mail?schema=a").port, 5432);

  // Each refused URL is paired with a word its error description must contain, so each row checks
  // both that parsing fails and that the message says which part was wrong. The schema rows cover
  // a missing schema, an empty one, punctuation, a quote and a leading digit.
  const struct {
    const char* url;
    const char* reason;
  } refused[] = {
      {"postgresql://ann:hunter2@h/mail?schema=a", "password"},
      {"postgres://ann@h/mail?schema=a", "postgresql://"},
      {"postgresql://h/mail?schema=a", "user"},
      {"postgresql://ann@h/mail", "schema"},
      {"postgresql://ann@h/mail?schema=", "schema"},
      {"postgresql://ann@h/mail?schema=a;DROP", "schema"},
      {"postgresql://ann@h/mail?schema=a\"b", "schema"},
      {"postgresql://ann@h/mail?schema=1a", "schema"},
      {"postgresql://ann@h:0/mail?schema=a", "port"},
      {"postgresql://ann@h:99999/mail?schema=a", "port"},
      {"postgresql://ann@h:/mail?schema=a", "port"},
      {"postgresql://ann@/mail?schema=a", "host"},
      {"postgresql://ann@h?schema=a", "database"},
  };
  for (const auto& c : refused) {
    auto e = errorOf([&] { parsePostgresUrl(c.url); });
    EXPECT_NE(e.description().find(c.reason), std::string::npos) << c.url << ": " << e.description();
    // No refusal may echo the password from the first row, not even the refusal that is about the
    // password.
    EXPECT_EQ(e.description().find("hunter2"), std::string::npos) << e.description();
  }
}

class PostgresDatabaseTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, made before the first test and deleted after the last. It
  // is a static raw pointer so that it outlives each fixture instance.
  static void SetUpTestSuite() { server = new PostgresServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Credentials reach the provider as the path of a password file, because parsePostgresUrl
  // refuses a password inside the URL.
  PostgresAccess access() const { return {.passwordFile = server->passwordFile().string()}; }
  std::shared_ptr<Connection> open(const std::string& schema) {
    auto db = provider.createConnection();
    db->Open(server->url(schema));
    return db;
  }
  // The initialiser runs inside createDatabase. TAPPROVED's email column is unique and NOCASE, and
  // the transaction test relies on that: an email that differs only in case counts as a duplicate.
  void create(const std::string& schema) {
    provider.createDatabase(server->url(schema), [](Connection& db) {
      db.ExecuteNonQuery("CREATE TABLE TAPPROVED (email TEXT COLLATE NOCASE UNIQUE, name TEXT)");
    });
  }

  static PostgresServer* server;
  // Built from access() for each fixture instance, and access() reads the static server, so
  // SetUpTestSuite must already have run.
  PostgresDatabaseProvider provider{access()};
};

PostgresServer* PostgresDatabaseTest::server = nullptr;

TEST_F(PostgresDatabaseTest, OpensOnlyASchemaThatIsThereAndNamesTheTarget) {
  // A schema that does not exist is refused with kFileNotFound, and the message carries the URL
  // that was tried.
  auto missing = errorOf([&] { open("nobody_here"); });
  EXPECT_EQ(missing.number(), errors::kFileNotFound);
  EXPECT_NE(missing.description().find(server->url("nobody_here")), std::string::npos) << missing.description();

  // A schema of something else opens, and its first statement says what is
  // wrong and where.
  server->query("CREATE SCHEMA other_app; CREATE TABLE other_app.things (id int)");
  auto db = open("other_app");
  // Open itself succeeds on a schema of another application. The missing table only shows on the
  // first statement, named in lower case as "tapproved" and given together with the URL.
  auto foreign = errorOf([&] { db->Execute("SELECT COUNT(*) AS n FROM TAPPROVED"); });
  EXPECT_EQ(foreign.number(), errors::kDatabase);
  EXPECT_NE(foreign.description().find("tapproved"), std::string::npos) << foreign.description();
  EXPECT_NE(foreign.description().find(server->url("other_app")), std::string::npos) << foreign.description();

  // Creating never takes over a schema that holds tables, ours or not.
  EXPECT_EQ(errorOf([&] { create("other_app"); }).number(), errors::kFileAlreadyExists);
  // Creating a new schema succeeds once. The second create is refused because the schema now holds
  // TAPPROVED.
  create("ours");
  EXPECT_EQ(errorOf([&] { create("ours"); }).number(), errors::kFileAlreadyExists);
  // A fresh connection reaches the created table, and its result is closed at once.
  open("ours")->Execute("SELECT COUNT(*) AS n FROM TAPPROVED")->Close();

  // A failing initialiser leaves no schema behind.
  EXPECT_THROW(provider.createDatabase(server->url("half"), [](Connection& db) {
    db.ExecuteNonQuery("CREATE TABLE TAPPROVED (email TEXT)");
    // This incomplete statement fails after TAPPROVED was already made. The check below shows that
    // the whole schema goes, not just the failed table.
    db.ExecuteNonQuery("CREATE TABLE broken (");
  }), Error);
  // pg_namespace lists the schemas, so a count of 0 means no schema named half is left.
  EXPECT_EQ(server->query("SELECT count(*) FROM pg_namespace WHERE nspname = 'half'"), "0");
}

TEST_F(PostgresDatabaseTest, AWrongPasswordFailsWithoutShowingIt) {
  // The file is written inside its own block, so the stream is flushed and closed before the
  // provider reads it. Its mode is then narrowed to owner read and write.
  const auto wrong = server->dir() / "wrong-password";
  {
    std::ofstream out(wrong);
    out << "not-the-Secret-42\n";
  }
  std::filesystem::permissions(wrong, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The schema is made first, through the fixture's right password, so the failure below comes
  // from authentication and not from a missing schema.
  create("pw");
  PostgresDatabaseProvider wrongProvider({.passwordFile = wrong.string()});
  auto e = errorOf([&] { wrongProvider.createConnection()->Open(server->url("pw")); });
  EXPECT_EQ(e.number(), errors::kDatabase);
  EXPECT_NE(e.description().find("password"), std::string::npos) << e.description();
  // The wrong secret must stay out of the message, while the word password and the URL must be in
  // it.
  EXPECT_EQ(e.description().find("not-the-Secret-42"), std::string::npos) << e.description();
  EXPECT_NE(e.description().find(server->url("pw")), std::string::npos) << e.description();
}

// As on SQLite, a statement that fails inside a transaction takes back
// only itself: the statements around it stay, and so does its COMMIT.
TEST_F(PostgresDatabaseTest, AFailedStatementInATransactionTakesBackOnlyItself) {
  create("atomic");
  auto db = open("atomic");
  // The transaction is begun by a plain statement passed through ExecuteNonQuery, not by a
  // separate call.
  db->ExecuteNonQuery("BEGIN IMMEDIATE");
  EXPECT_EQ(db->ExecuteNonQuery("INSERT INTO TAPPROVED (email, name) VALUES (?, ?)", {"a@example.org", "A"}), 1);
  // This email differs from the first row only in case, so the NOCASE unique column answers
  // kDuplicateRow.
  EXPECT_EQ(errorOf([&] { db->ExecuteNonQuery("INSERT INTO TAPPROVED (email) VALUES (?)", {"A@example.org"}); }).number(),
            errors::kDuplicateRow);
  // An unknown column is a plain kDatabase error. After this failure and the duplicate, the first
  // insert is still visible and the update still works, so neither failure ended the transaction.
  EXPECT_EQ(errorOf([&] { db->Execute("SELECT nothing FROM TAPPROVED"); }).number(), errors::kDatabase);
  EXPECT_EQ(db->Execute("SELECT name FROM TAPPROVED WHERE email = ?", {"a@example.org"})->Field("name").text(), "A");
  // email <> 'x' matches every row, so a count of 1 shows that the failed duplicate insert left
  // nothing behind.
  EXPECT_EQ(db->ExecuteNonQuery("UPDATE TAPPROVED SET name = ? WHERE email <> ?", {"B", "x"}), 1);
  db->ExecuteNonQuery("COMMIT");
  // A new connection reads B, so the COMMIT kept both the insert and the update.
  EXPECT_EQ(open("atomic")->Execute("SELECT name FROM TAPPROVED")->Field("name").text(), "B");
}

TEST_F(PostgresDatabaseTest, TheServerGoingAwayIsAnErrorAndTheNextStatementReconnects) {
  create("gone");
  auto db = open("gone");
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email) VALUES (?)", {"a@example.org"});

  // With the server stopped, the statement fails with kDatabase. After a restart the same
  // connection object serves again without another Open.
  server->stop();
  EXPECT_EQ(errorOf([&] { db->Execute("SELECT email FROM TAPPROVED"); }).number(), errors::kDatabase);
  server->start();
  EXPECT_EQ(db->Execute("SELECT COUNT(*) AS n FROM TAPPROVED")->Field("n").integer(), 1);

  // Lost inside a transaction: nothing of it is committed, its COMMIT
  // fails, and the connection serves again afterwards.
  db->ExecuteNonQuery("BEGIN IMMEDIATE");
  // This insert belongs to a session that the restart below ends.
  db->ExecuteNonQuery("INSERT INTO TAPPROVED (email) VALUES (?)", {"b@example.org"});
  server->stop();
  server->start();
  // The first statement after the restart fails even though the server is back, because its
  // transaction's session is gone.
  EXPECT_EQ(errorOf([&] { db->ExecuteNonQuery("INSERT INTO TAPPROVED (email) VALUES (?)", {"c@example.org"}); }).number(),
            errors::kDatabase);
  EXPECT_EQ(errorOf([&] { db->ExecuteNonQuery("COMMIT"); }).number(), errors::kDatabase);
  EXPECT_EQ(db->Execute("SELECT COUNT(*) AS n FROM TAPPROVED")->Field("n").integer(), 1);
}

TEST(PostgresTlsTest, AServerWhoseCertificateTheCaFileDoesNotSignIsRefused) {
  // This test runs a server of its own with TLS on, apart from the suites' shared server.
  PostgresServer server({.tls = true});
  PostgresDatabaseProvider trusting({.passwordFile = server.passwordFile().string(),
                                     .caFile = server.certificate().string()});
  // A provider whose CA file is the server's own certificate can create the schema and open it.
  trusting.createDatabase(server.url("tls"), [](Connection&) {});
  trusting.createConnection()->Open(server.url("tls"));

  // The system's authorities sign many certificates, not this self-signed one.
  PostgresDatabaseProvider other({.passwordFile = server.passwordFile().string(),
                                  .caFile = "/etc/ssl/certs/ca-certificates.crt"});
  // Only the CA file differs from the trusting provider, so this failure comes from verifying the
  // certificate.
  auto e = errorOf([&] { other.createConnection()->Open(server.url("tls")); });
  EXPECT_EQ(e.number(), errors::kDatabase);
  EXPECT_NE(e.description().find("certificate"), std::string::npos) << e.description();
}

}  // namespace
}  // namespace tollgate::platform::postgres
