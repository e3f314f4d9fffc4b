// The in-memory contact lists of the main object: hash tables keyed by
// address (case ignored) and the four banned-word lists in table order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lists/banned_words.h"
#include "lists/hash_table.h"

namespace tollgate {

struct ListCaches {
  std::unique_ptr<CHashTable> addressDelimiters;  // separator characters of addresses
  std::unique_ptr<CHashTable> oApproved;          // TAPPROVED: address or "@domain" -> "+"
  std::unique_ptr<CHashTable> oBanned;            // TBANNED addresses and domains -> "+"
  std::unique_ptr<CHashTable> oMailingLists;      // TGROUP -> "+"
  std::unique_ptr<CHashTable> pendingChallenges;  // sender with held mail -> display name
  std::unique_ptr<CHashTable> processedIds;       // EntryIDs screened in the current pass
  std::vector<std::string> colBannedInAddress;        // "#" words
  std::vector<std::string> colBannedInName;           // "$" words
  std::vector<std::string> colBannedInAddressOrName;  // "^" words
  std::vector<std::string> colBannedAnywhere;         // "!" words
  // Matchers over the four word lists; bannedStatus rebuilds one whenever
  // its list changed, so filling or editing the lists needs no extra call.
  BannedWordIndex bannedWordIndex;
};

}  // namespace tollgate
