/*
 * Tests PostgresHive, a registry kept in a PostgreSQL schema, through the same RegCreateKeyEx,
 * RegSetValueEx and RegQueryValueEx calls used elsewhere. Each hive() builds a new PostgresHive on
 * a named schema of one suite-wide server, so two hives on the same name act as two sessions over
 * shared data. The set and get helpers open the settings key, make one call and close the key. get
 * turns the outcome into "type:data" or "status N", so the expectations compare plain strings. The
 * tests cover round trips with types and binary bytes, two concurrent writers, and a server that
 * cannot be reached.
 */
#include "platform/postgres/postgres_hive.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "postgres_server.h"

namespace tollgate::platform::postgres {
namespace {

using tollgate::testing::PostgresServer;

constexpr const char* kKey = "Software\\Tollgate\\Settings";

class PostgresHiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new PostgresServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  PostgresHive hive(const std::string& schema) {
    return PostgresHive(server->url(schema), {.passwordFile = server->passwordFile().string()});
  }

  static RegStatus set(RegistryApi& registry, const std::string& name, std::uint32_t type, const std::string& data) {
    HKey key = 0;
    // A nonzero status from creating the key is handed back at once, without calling RegCloseKey.
    if (auto status = registry.RegCreateKeyEx(HKEY_CURRENT_USER, kKey, reg::kSetValue, key)) return status;
    auto status = registry.RegSetValueEx(key, name, type, data);
    // The key is closed whatever the set returned, and the caller gets the set's status.
    registry.RegCloseKey(key);
    return status;
  }

  // The value's type and bytes, or the status that kept it from being read.
  static std::string get(RegistryApi& registry, const std::string& name) {
    HKey key = 0;
    if (auto status = registry.RegOpenKeyEx(HKEY_CURRENT_USER, kKey, reg::kQueryValue, key))
      return "status " + std::to_string(status);
    // The query fills size, but only type and data go into the result.
    std::uint32_t type = 0, size = 0;
    std::string data;
    auto status = registry.RegQueryValueEx(key, name, type, size, &data);
    registry.RegCloseKey(key);
    if (status) return "status " + std::to_string(status);
    return std::to_string(type) + ":" + data;
  }

  static PostgresServer* server;
};

PostgresServer* PostgresHiveTest::server = nullptr;

TEST_F(PostgresHiveTest, ValuesAndTheirTypesComeBackInAnotherSession) {
  auto first = hive("roundtrip");
  EXPECT_EQ(get(first, "Store"), "status 2");  // no schema yet: an empty hive

  // A zero byte, a high byte, both quote kinds and a backslash check that binary data reaches the
  // database and comes back unchanged.
  const std::string binary("\x00\x01\xff'\"\\", 6);
  const std::string dword("\x2a\x00\x00\x00", 4);
  // The string data includes its trailing zero, so it is built with an explicit length of 29 to
  // keep that byte.
  EXPECT_EQ(set(first, "Store", reg::kSz, std::string("imaps://ann@mail.example.org\0", 29)), reg::kSuccess);
  EXPECT_EQ(set(first, "TGateOn", reg::kDword, dword), reg::kSuccess);
  EXPECT_EQ(set(first, "Blob", 3, binary), reg::kSuccess);
  // An empty value name is stored and read like any other name.
  EXPECT_EQ(set(first, "", reg::kSz, std::string("default\0", 8)), reg::kSuccess);

  auto second = hive("roundtrip");
  // A second session reads under a different case, so names match without regard to case. kSz
  // comes back as type 1 and kDword as type 4.
  EXPECT_EQ(get(second, "store"), "1:" + std::string("imaps://ann@mail.example.org\0", 29));
  EXPECT_EQ(get(second, "TGateOn"), "4:" + dword);
  EXPECT_EQ(get(second, "Blob"), "3:" + binary);
  EXPECT_EQ(get(second, ""), "1:" + std::string("default\0", 8));

  HKey key = 0;
  ASSERT_EQ(second.RegOpenKeyEx(HKEY_CURRENT_USER, kKey, reg::kSetValue, key), reg::kSuccess);
  EXPECT_EQ(second.RegDeleteValue(key, "Blob"), reg::kSuccess);
  second.RegCloseKey(key);
  // A deletion made through the second hive is seen by the first, which now gets status 2, the
  // same as for a value never set.
  EXPECT_EQ(get(first, "Blob"), "status 2");
}

TEST_F(PostgresHiveTest, TwoWritersAtOnceKeepEachOthersValues) {
  constexpr int kEach = 15;
  // Each thread makes its own PostgresHive, so the two writers use separate sessions on one
  // schema. Each thread records one status per value.
  auto writer = [&](const std::string& prefix, std::vector<RegStatus>& statuses) {
    auto registry = hive("shared");
    for (int i = 0; i < kEach; ++i)
      statuses.push_back(set(registry, prefix + std::to_string(i), reg::kSz, std::string("v\0", 2)));
  };
  std::vector<RegStatus> a, b;
  // Each of a and b is filled by only one thread, and both are read only after the joins.
  std::thread one(writer, "A", std::ref(a));
  std::thread two(writer, "B", std::ref(b));
  one.join();
  two.join();

  auto reader = hive("shared");
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(a[i], reg::kSuccess);
    EXPECT_EQ(b[i], reg::kSuccess);
    // Every value of both writers is present, so neither writer's saves replaced the other's.
    EXPECT_EQ(get(reader, "A" + std::to_string(i)), "1:" + std::string("v\0", 2)) << i;
    EXPECT_EQ(get(reader, "B" + std::to_string(i)), "1:" + std::string("v\0", 2)) << i;
  }
}

TEST_F(PostgresHiveTest, AnUnreachableServerIsAStatusNamingTheTarget) {
  // Nothing listens on port 1 of the loopback, so this hive cannot connect.
  PostgresHive registry("postgresql://tollgate@127.0.0.1:1/tollgate?schema=x",
                        {.passwordFile = server->passwordFile().string()});
  // The failure comes back as the registry status kIoFailed and not as an exception, and
  // lastErrorMessage keeps the host and port.
  EXPECT_EQ(get(registry, "Store"), "status " + std::to_string(reg::kIoFailed));
  EXPECT_NE(registry.lastErrorMessage().find("127.0.0.1:1"), std::string::npos) << registry.lastErrorMessage();
  // Writing to the unreachable server fails with the same status.
  EXPECT_EQ(set(registry, "Store", reg::kSz, std::string("x\0", 2)), reg::kIoFailed);
}

}  // namespace
}  // namespace tollgate::platform::postgres
