// CHashTable: the string-keyed table behind every in-memory list (approved,
// banned, mailing-list and pending-sender caches, the address delimiters, the
// trace tables).
//
// Separate chaining over a fixed number of buckets (no rehashing); entries
// live in a pool of slots that grows by a chunk when it runs out, and freed
// slots are reused last-in, first-out. With IgnoreCase set, keys are
// upper-cased before they are hashed, compared and stored.
//
//   CHashTable t;                 // 1024 buckets, 2048 slots, chunks of 1024
//   t.setIgnoreCase(true);        // only while empty (else an invalid Error)
//   t.SetSize(2000);
//   t.Add("ann@example.org", "+");   // duplicate Error when present, invalid when empty
//   t.Exists("ANN@EXAMPLE.ORG");     // true; never throws
//
// Keys are taken byte by byte (one byte a character); the hash is the XOR
// of the key's little-endian 32-bit words, zero-padded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace tollgate {

class CHashTable {
 public:
  CHashTable();

  bool IgnoreCase() const { return ignoreCase_; }
  // Throws the invalid Error "The Hash Table isn't empty" when Count() != 0.
  void setIgnoreCase(bool value);

  // Discards all entries and rebuilds the table. A list or chunk size of 0 or
  // less keeps the current setting. A hash size below 1 throws an invalid
  // Error (out of range) and leaves the table as it was.
  void SetSize(std::int32_t hashSize, std::int32_t listSize = 0, std::int32_t chunkSize = 0);
  bool Exists(const std::string& key) const;
  // A duplicate Error (no text) when the key is present, the invalid Error
  // "Invalid key" when it is empty.
  void Add(const std::string& key, const platform::Variant& value);
  // The value, or Empty when the key is absent (no entry is created).
  // The invalid Error "Invalid key" for an empty key, here and in setItem and Remove.
  platform::Variant Item(const std::string& key) const;
  // Stores the value, creating the entry when absent.
  void setItem(const std::string& key, const platform::Variant& value);
  // An absent key is ignored.
  void Remove(const std::string& key);
  void RemoveAll();
  std::int32_t Count() const { return count_; }
  // Keys (in stored form) and values, bucket by bucket, each chain in order.
  std::vector<platform::Variant> Keys() const;
  std::vector<platform::Variant> Values() const;

  // The hash of the key's bytes as given (the table hashes the upper-cased
  // key under IgnoreCase): "A" 65, "AB" 16961, "ABCDE" 1145258500.
  static std::int32_t hashOf(const std::string& key);
  std::int32_t hashSize() const { return hashSize_; }
  // Slots in the pool, used and free (slot 0 not counted).
  std::int32_t slotCount() const { return static_cast<std::int32_t>(slots_.size()) - 1; }
  // Length of the longest bucket chain (for sizing and benchmarks).
  std::int32_t longestChain() const;

 private:
  struct Slot {
    std::string key;
    platform::Variant value;
    std::int32_t next = 0;
    // The key's hash, compared before the key: keys of one shape (store
    // ids, addresses of one domain) share buckets, and a walk along a
    // chain then mostly skips others without comparing text.
    std::int32_t hash = 0;
  };
  struct Location {
    std::int32_t slot = 0;
    bool created = false;
    std::int32_t bucket = 0;
    std::int32_t previous = 0;
  };

  // The key as stored: upper-cased under IgnoreCase. The invalid Error
  // "Invalid key" for an empty key.
  std::string storedKey(const std::string& key) const;
  Location find(const std::string& key) const;
  // Slot 0 when absent, with `previous` the chain's tail.
  Location walk(std::string_view storedKey, std::int32_t hash) const;
  std::int32_t bucketOf(std::int32_t hash) const;
  // As find, creating and linking a new entry at the chain's tail when absent.
  Location locate(const std::string& key);
  std::int32_t takeFreeSlot();
  void growPool(std::int32_t slots);
  // Points the link that leads to the located slot (the previous slot's next,
  // or the bucket head) at `target`.
  void relink(const Location& at, std::int32_t target);
  template <class Field>
  std::vector<platform::Variant> collect(Field field) const;

  bool ignoreCase_ = false;
  std::int32_t hashSize_ = 1024;
  std::int32_t listSize_ = 2048;
  std::int32_t chunkSize_ = 1024;
  std::int32_t count_ = 0;
  std::int32_t firstFree_ = 0;
  std::vector<std::int32_t> buckets_;
  std::vector<Slot> slots_;
};

}  // namespace tollgate
