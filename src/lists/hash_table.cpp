/*
 * A string-keyed table that chains entries through index links in one slot vector instead of
 * pointers. Slot 0 is never handed out, so 0 serves as both "no next slot" and "no free slot". A
 * lookup goes find or locate, then storedKey, then walk, and relink patches the chain. A new key
 * is taken with takeFreeSlot, which calls growPool when the free list is empty. Count, the bucket
 * heads and the free list are changed only together, by SetSize, locate and Remove.
 */
#include "lists/hash_table.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/text.h"

namespace tollgate {

using platform::Error;
using platform::Variant;
namespace errors = platform::errors;

namespace {

Error invalidKey() { return Error(errors::kHashTable, "Invalid key"); }

// XOR of the key's zero-padded little-endian 32-bit words.
std::int32_t xorOfWords(std::string_view key) {
  // Bytes are widened through unsigned char first, so a byte of 0x80 or above shifts in as 128 to
  // 255 and does not sign-extend.
  auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(key[i])}; };
  std::uint32_t hash = 0;
  std::size_t i = 0;
  // For "ABCD" the word is 0x41 | 0x42<<8 | 0x43<<16 | 0x44<<24 = 0x44434241.
  for (; i + 4 <= key.size(); i += 4) hash ^= byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24;
  // The leftover bytes form the zero-padded last word: for "ABCDE", 'E' (0x45) XORs into the low
  // byte, giving 0x44434204 = 1145258500.
  for (unsigned shift = 0; i < key.size(); ++i, shift += 8) hash ^= byte(i) << shift;
  // A hash with its top bit set comes out negative here, and bucketOf allows for that.
  return static_cast<std::int32_t>(hash);
}

}  // namespace

// Builds the pool with the default sizes, so a new table can be used without calling SetSize.
CHashTable::CHashTable() { SetSize(hashSize_); }

void CHashTable::setIgnoreCase(bool value) {
  // Keys already stored in one form would not be found under the other, so the setting may change
  // only while the table is empty.
  if (count_ != 0) throw Error(errors::kHashTable, "The Hash Table isn't empty");
  ignoreCase_ = value;
}

void CHashTable::SetSize(std::int32_t hashSize, std::int32_t listSize, std::int32_t chunkSize) {
  // Checked before anything is changed, so a rejected size leaves every entry in place.
  if (hashSize < 1) throw Error(errors::kSubscriptOutOfRange, "Invalid hash size " + std::to_string(hashSize));
  if (listSize > 0) listSize_ = listSize;
  if (chunkSize > 0) chunkSize_ = chunkSize;
  hashSize_ = hashSize;
  count_ = 0;
  firstFree_ = 0;
  buckets_.assign(hashSize_, 0);
  // Resets the pool to the single reserved slot 0; growPool then links listSize_ new slots after
  // it.
  slots_.assign(1, Slot{});
  growPool(listSize_);
}

// An empty key answers false here instead of reaching storedKey, which would throw.
bool CHashTable::Exists(const std::string& key) const { return !key.empty() && find(key).slot != 0; }

void CHashTable::Add(const std::string& key, const Variant& value) {
  auto at = locate(key);
  // The existing entry keeps its value when the key is already present.
  if (!at.created) throw Error(errors::kKeyAlreadyPresent, "");
  slots_[at.slot].value = value;
}

Variant CHashTable::Item(const std::string& key) const {
  auto at = find(key);
  return at.slot ? slots_[at.slot].value : Variant{};
}

void CHashTable::setItem(const std::string& key, const Variant& value) { slots_[locate(key).slot].value = value; }

void CHashTable::Remove(const std::string& key) {
  auto at = find(key);
  if (!at.slot) return;
  auto& slot = slots_[at.slot];
  // Unlinks the slot by pointing its predecessor, or the bucket head, at its successor.
  relink(at, slot.next);
  // The freed slot keeps its key and value until it is handed out again.
  slot.next = firstFree_;
  firstFree_ = at.slot;
  --count_;
}

// Passing only the hash size keeps the list and chunk sizes, and the pool shrinks back to
// listSize_ slots.
void CHashTable::RemoveAll() { SetSize(hashSize_); }

template <class Field>
std::vector<Variant> CHashTable::collect(Field field) const {
  std::vector<Variant> out;
  // Each linked slot is one counted entry, so count_ is the exact output size.
  out.reserve(count_);
  for (auto head : buckets_)
    for (auto s = head; s != 0; s = slots_[s].next) out.push_back(field(slots_[s]));
  return out;
}

std::vector<Variant> CHashTable::Keys() const {
  return collect([](const Slot& slot) { return Variant(slot.key); });
}

std::vector<Variant> CHashTable::Values() const {
  return collect([](const Slot& slot) { return slot.value; });
}

// No upper-casing here, unlike find and locate.
std::int32_t CHashTable::hashOf(const std::string& key) { return xorOfWords(key); }

std::int32_t CHashTable::longestChain() const {
  std::int32_t longest = 0;
  for (auto head : buckets_) {
    std::int32_t length = 0;
    for (auto s = head; s != 0; s = slots_[s].next) ++length;
    longest = std::max(longest, length);
  }
  return longest;
}

std::string CHashTable::storedKey(const std::string& key) const {
  if (key.empty()) throw invalidKey();
  return ignoreCase_ ? platform::toUpperAscii(key) : key;
}

CHashTable::Location CHashTable::find(const std::string& key) const {
  auto stored = storedKey(key);
  return walk(stored, xorOfWords(stored));
}

CHashTable::Location CHashTable::walk(std::string_view storedKey, std::int32_t hash) const {
  Location at;
  at.bucket = bucketOf(hash);
  for (auto s = buckets_[at.bucket]; s != 0; s = slots_[s].next) {
    if (slots_[s].hash == hash && slots_[s].key == storedKey) {
      at.slot = s;
      return at;
    }
    at.previous = s;
  }
  return at;
}

std::int32_t CHashTable::bucketOf(std::int32_t hash) const {
  // Bytes of 0x80 and above at positions 4, 8, ... make the hash negative;
  // such a key is shifted up by the hash size, the same way for every
  // operation, so it lands inside the table.
  auto bucket = hash % hashSize_;
  // With 1024 buckets, a hash of -5 gives -5 % 1024 = -5, which becomes bucket 1019.
  return bucket < 0 ? bucket + hashSize_ : bucket;
}

CHashTable::Location CHashTable::locate(const std::string& key) {
  auto stored = storedKey(key);
  const auto hash = xorOfWords(stored);
  // When the key is absent, walk leaves `previous` at the chain's last slot (or 0 for an empty
  // bucket), so relink appends the new slot at the tail.
  auto at = walk(stored, hash);
  if (at.slot) return at;
  at.slot = takeFreeSlot();
  slots_[at.slot].key = std::move(stored);
  slots_[at.slot].hash = hash;
  relink(at, at.slot);
  at.created = true;
  return at;
}

void CHashTable::relink(const Location& at, std::int32_t target) {
  (at.previous ? slots_[at.previous].next : buckets_[at.bucket]) = target;
}

std::int32_t CHashTable::takeFreeSlot() {
  // Grows by chunkSize_ only when no freed slot is left to reuse.
  if (firstFree_ == 0) growPool(chunkSize_);
  auto slot = firstFree_;
  firstFree_ = slots_[slot].next;
  // A slot taken from the free list still links onward, so its link is cleared: it will be the
  // chain's new tail.
  slots_[slot].next = 0;
  ++count_;
  return slot;
}

void CHashTable::growPool(std::int32_t slots) {
  auto first = static_cast<std::int32_t>(slots_.size());
  slots_.resize(slots_.size() + slots);
  auto last = static_cast<std::int32_t>(slots_.size()) - 1;
  for (auto i = first; i < last; ++i) slots_[i].next = i + 1;
  // The new slots go ahead of any slots already free, and the old free list is chained after the
  // last new slot.
  slots_[last].next = firstFree_;
  firstFree_ = first;
}

}  // namespace tollgate
