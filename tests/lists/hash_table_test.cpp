/*
 * Exercises CHashTable, a keyed store whose keys hash into buckets and whose entries live in a
 * slot pool that grows by chunks. The hash is the XOR of the key's 4-byte little-endian words,
 * taken as a signed 32-bit value. For non-negative hashes the bucket is the hash modulo the bucket
 * count, and enumeration walks buckets in ascending order and each chain in link order. The tests
 * check case folding, duplicate and empty keys, removal from a chain, pool growth and reuse,
 * SetSize and negative hashes through Count, Exists, Item, Keys and the errors thrown.
 */
#include "lists/hash_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "support/error_of.h"

namespace tollgate {
namespace {

using platform::Error;
using platform::Variant;
namespace errors = platform::errors;

// Collects the keys as text in the table's own enumeration order, so tests can check order as well
// as content.
std::vector<std::string> keysOf(const CHashTable& table) {
  std::vector<std::string> keys;
  for (auto& key : table.Keys()) keys.push_back(key.text());
  return keys;
}

TEST(CHashTable, NewTableIsEmptyWithDefaultSizes) {
  CHashTable table;
  EXPECT_EQ(table.Count(), 0);
  EXPECT_FALSE(table.IgnoreCase());
  // The defaults are 1024 buckets and a pool of 2048 slots.
  EXPECT_EQ(table.hashSize(), 1024);
  EXPECT_EQ(table.slotCount(), 2048);
  EXPECT_FALSE(table.Exists("ANN@EXAMPLE.ORG"));
  EXPECT_TRUE(table.Keys().empty());
}

// "A" is 0x41 = 65, and "AB" read little-endian is 0x4241 = 16961. "ABCDE" is the word "ABCD" =
// 0x44434241 = 1145258561 XORed with the lone "E" = 0x45; since 0x41 ^ 0x45 = 0x04, the result is
// 1145258500.
TEST(CHashTable, HashIsTheXorOfLittleEndianWords) {
  struct Case {
    std::string key;
    std::int32_t want;
  } cases[] = {
      {"A", 65},
      {"AB", 16961},
      {"ABCDE", 1145258500},
      {"abc\x80", static_cast<std::int32_t>(0x80636261u)},  // a high byte at position 4 is negative
  };
  for (auto& c : cases) EXPECT_EQ(CHashTable::hashOf(c.key), c.want) << c.key;
}

TEST(CHashTable, KeysAndValuesGoBucketByBucket) {
  // With 2000 buckets ABCDE falls into bucket 500 and AB into 961; with 1024,
  // A into 65 and AB into 577: insertion order does not matter.
  CHashTable table;
  // 1145258500 = 572629 × 2000 + 500 and 16961 = 8 × 2000 + 961, so ABCDE enumerates first
  // although it was added second, and Values follows the same order.
  table.SetSize(2000);
  table.Add("AB", 1);
  table.Add("ABCDE", 2);
  EXPECT_EQ(keysOf(table), (std::vector<std::string>{"ABCDE", "AB"}));
  EXPECT_EQ(table.Values(), (std::vector<Variant>{2, 1}));

  // Resizing empties the table, otherwise adding AB again would be refused. 16961 = 16 × 1024 +
  // 577, while 65 stays 65.
  table.SetSize(1024);
  table.Add("AB", 1);
  table.Add("A", 2);
  EXPECT_EQ(keysOf(table), (std::vector<std::string>{"A", "AB"}));
}

TEST(CHashTable, IgnoreCaseFoldsKeysAndChangesOnlyWhileEmpty) {
  CHashTable table;
  table.Add("abc", "+");
  // Changing the case mode of a non-empty table throws kHashTable and keeps the old mode.
  auto e = errorOf([&] { table.setIgnoreCase(true); });
  EXPECT_EQ(e.number(), errors::kHashTable);
  EXPECT_EQ(e.description(), "The Hash Table isn't empty");
  EXPECT_FALSE(table.IgnoreCase());

  // Case-sensitive: two entries.
  table.Add("ABC", "-");
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.Item("abc"), Variant("+"));
  EXPECT_FALSE(table.Exists("aBc"));

  table.RemoveAll();
  // Allowed now because RemoveAll left the table empty.
  table.setIgnoreCase(true);
  table.Add("abc", "+");
  EXPECT_TRUE(table.Exists("ABC"));
  EXPECT_TRUE(table.Exists("aBc"));
  EXPECT_EQ(table.Item("aBC"), Variant("+"));
  EXPECT_EQ(errorOf([&] { table.Add("ABC", "-"); }).number(), errors::kKeyAlreadyPresent);
  // The stored key is the upper-cased form of what was added, and a duplicate in other case is
  // refused.
  EXPECT_EQ(keysOf(table), (std::vector<std::string>{"ABC"}));
}

TEST(CHashTable, AddRefusesDuplicatesAndItemReplaces) {
  CHashTable table;
  table.Add("ann@example.org", "first");
  auto e = errorOf([&] { table.Add("ann@example.org", "second"); });
  EXPECT_EQ(e.number(), errors::kKeyAlreadyPresent);
  // The duplicate error carries only its number, and the first value stays.
  EXPECT_EQ(e.description(), "");
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Item("ann@example.org"), Variant("first"));

  table.setItem("ann@example.org", "second");
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Item("ann@example.org"), Variant("second"));

  // An absent key: Item gives Empty without creating, setItem creates.
  EXPECT_TRUE(table.Item("bob@example.org").isEmpty());
  EXPECT_EQ(table.Count(), 1);
  table.setItem("bob@example.org", std::int64_t{7});
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.Item("bob@example.org"), Variant(std::int64_t{7}));

  // Absent keys are ignored by Remove.
  table.Remove("carol@example.org");
  EXPECT_EQ(table.Count(), 2);
}

TEST(CHashTable, EmptyKeyIsInvalidExceptForExists) {
  CHashTable table;
  table.Add("x", 1);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Add", [&] { table.Add("", 1); }},
      {"Item", [&] { table.Item(""); }},
      {"setItem", [&] { table.setItem("", 1); }},
      {"Remove", [&] { table.Remove(""); }},
  };
  for (auto& [name, call] : calls) {
    // All four calls with an empty key fail with the same number and description, while Exists
    // just answers false and the existing entry is untouched.
    auto e = errorOf(call);
    EXPECT_EQ(e.number(), errors::kHashTable) << name;
    EXPECT_EQ(e.description(), "Invalid key") << name;
  }
  EXPECT_FALSE(table.Exists(""));
  EXPECT_EQ(table.Count(), 1);
}

TEST(CHashTable, RemovingFromOneChainKeepsTheRestReachable) {
  CHashTable table;
  table.SetSize(1);  // one bucket: every key on one chain, in link order
  for (auto key : {"a", "b", "c", "d", "e"}) table.Add(key, key);
  table.Remove("a");  // head
  table.Remove("c");  // middle
  table.Remove("e");  // tail
  EXPECT_EQ(keysOf(table), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(table.Item("d"), Variant("d"));
  EXPECT_FALSE(table.Exists("c"));

  // New keys are linked at the chain's tail, so the re-added a follows f instead of going back to
  // the head.
  table.Add("f", "f");
  table.Add("a", "again");
  EXPECT_EQ(keysOf(table), (std::vector<std::string>{"b", "d", "f", "a"}));
  EXPECT_EQ(table.Item("a"), Variant("again"));
  EXPECT_EQ(table.Count(), 4);
}

TEST(CHashTable, PoolGrowsByChunksAndReusesFreedSlots) {
  CHashTable table;
  // 2000 buckets, 2048 initial slots and growth by 1024 slots.
  table.SetSize(2000, 2048, 1024);
  for (int i = 0; i < 2048; ++i) table.Add("K" + std::to_string(i), i);
  EXPECT_EQ(table.slotCount(), 2048);

  // The 2049th entry finds the pool full and grows it by exactly one chunk: 2048 + 1024 = 3072.
  table.Add("K2048", 2048);
  EXPECT_EQ(table.slotCount(), 3072);
  EXPECT_EQ(table.Count(), 2049);
  // Every entry stored before the growth is still found with its value.
  for (int i = 0; i <= 2048; ++i) ASSERT_EQ(table.Item("K" + std::to_string(i)), Variant(i)) << i;

  // Fill the pool, free two slots: two new entries take them, no growth.
  for (int i = 2049; i < 3072; ++i) table.Add("K" + std::to_string(i), i);
  table.Remove("K5");
  table.Remove("K1000");
  table.Add("NEW1", 1);
  table.Add("NEW2", 2);
  EXPECT_EQ(table.slotCount(), 3072);
  // 3072 added, 2 removed and 2 added again give 3072 entries in 3072 slots, so the freed slots
  // were reused.
  EXPECT_EQ(table.Count(), 3072);
}

TEST(CHashTable, SetSizeWithoutListAndChunkKeepsThem) {
  CHashTable table;
  // 10 buckets, 4 slots and a chunk of 2, so the fifth entry grows the pool to 4 + 2 = 6.
  table.SetSize(10, 4, 2);
  for (auto key : {"a", "b", "c", "d", "e"}) table.Add(key, 1);
  EXPECT_EQ(table.slotCount(), 6);

  // A list size of 0 and a chunk of -1 keep the earlier 4 and 2 while the table is emptied and set
  // to 20 buckets, so five entries again end at 6 slots.
  table.SetSize(20, 0, -1);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_FALSE(table.Exists("a"));
  EXPECT_EQ(table.hashSize(), 20);
  EXPECT_EQ(table.slotCount(), 4);
  for (auto key : {"a", "b", "c", "d", "e"}) table.Add(key, 1);
  EXPECT_EQ(table.slotCount(), 6);

  // A size of 0 is refused with kSubscriptOutOfRange and leaves the entries and the bucket count
  // unchanged.
  EXPECT_EQ(errorOf([&] { table.SetSize(0); }).number(), errors::kSubscriptOutOfRange);
  EXPECT_EQ(table.Count(), 5);
  EXPECT_EQ(table.hashSize(), 20);
}

TEST(CHashTable, NegativeHashesLandInsideTheTable) {
  CHashTable table;
  table.SetSize(2000, 2048, 1024);
  // Ignore case stores keys in ASCII upper case, so the hash checked below is that of the folded
  // key.
  table.setIgnoreCase(true);
  const std::vector<std::string> keys = {"abc\x80", "ABCD\xff\xfe\xfd\xfc", "x@y.z\xe9\xe9\xe9"};
  for (auto& key : keys) {
    // This guards the test itself: each key must really hash negative before the table is tried
    // with it.
    ASSERT_LT(CHashTable::hashOf(platform::toUpperAscii(key)), 0) << key;
    table.Add(key, key);
  }
  EXPECT_EQ(table.Keys().size(), keys.size());  // every bucket walked finds them
  for (auto& key : keys) {
    EXPECT_TRUE(table.Exists(key)) << key;
    EXPECT_EQ(table.Item(platform::toUpperAscii(key)), Variant(key)) << key;
    table.Remove(key);
    EXPECT_FALSE(table.Exists(key)) << key;
  }
  EXPECT_EQ(table.Count(), 0);
}

TEST(CHashTable, ObjectValuesAreHeldByReference) {
  struct Thing : platform::Object {};
  auto thing = std::make_shared<Thing>();
  CHashTable table;
  table.setItem("thing", std::shared_ptr<platform::Object>(thing));
  EXPECT_EQ(table.Item("thing").object(), thing);
  // The count of two, the test's pointer and the table's, shows the table shares the object rather
  // than copying it.
  EXPECT_EQ(thing.use_count(), 2);
}

}  // namespace
}  // namespace tollgate
