#include "lists/banned_words.h"

#include <algorithm>
#include <deque>

namespace tollgate {

namespace {

inline constexpr std::uint32_t kNoState = UINT32_MAX;

inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

}  // namespace

// An Aho-Corasick automaton turned into a full transition table over the
// folded bytes that occur in the words (every other byte shares one
// column), so the scan does one table lookup per byte. Each state's row
// also holds the lowest list position among the words that end there or at
// any of its suffixes: the smallest such value seen while scanning is the
// answer the word-by-word search would give. Transitions hold row offsets
// and the position sits in the same row, so a step touches one row.
BannedWordMatcher::BannedWordMatcher(std::vector<std::string> words) : words_(std::move(words)) {
  for (const auto& word : words_) longest_ = std::max(longest_, word.size());
  std::fill(std::begin(columnOf_), std::end(columnOf_), 1);
  for (const auto& word : words_)
    for (unsigned char c : word) {
      auto folded = fold(c);
      if (columnOf_[folded] != 1) continue;
      columnOf_[folded] = static_cast<std::uint8_t>(width_++);
      if (folded >= 'A' && folded <= 'Z') columnOf_[folded - 'A' + 'a'] = columnOf_[folded];
    }
  addState();
  for (std::size_t position = 0; position < words_.size(); ++position)
    addWord(words_[position], static_cast<std::uint32_t>(position));
  link();
}

std::uint32_t BannedWordMatcher::addState() {
  auto row = static_cast<std::uint32_t>(rows_.size());
  rows_.resize(rows_.size() + width_, kNoState);
  rows_[row] = kNoWord;
  return row;
}

void BannedWordMatcher::addWord(std::string_view word, std::uint32_t position) {
  std::uint32_t row = 0;
  for (unsigned char c : word) {
    auto column = columnOf_[c];
    if (rows_[row + column] == kNoState) {
      auto target = addState();
      rows_[row + column] = target;
    }
    row = rows_[row + column];
  }
  rows_[row] = std::min(rows_[row], position);
}

void BannedWordMatcher::link() {
  std::vector<std::uint32_t> suffix(rows_.size() / width_, 0);  // by state number
  auto suffixOf = [&](std::uint32_t row) -> std::uint32_t& { return suffix[row / width_]; };
  std::deque<std::uint32_t> pending;
  for (std::uint32_t column = 1; column < width_; ++column) {
    auto& target = rows_[column];
    if (target == kNoState) {
      target = 0;
    } else {
      suffixOf(target) = 0;
      pending.push_back(target);
    }
  }
  while (!pending.empty()) {
    auto row = pending.front();
    pending.pop_front();
    auto suffixRow = suffixOf(row);
    rows_[row] = std::min(rows_[row], rows_[suffixRow]);
    for (std::uint32_t column = 1; column < width_; ++column) {
      auto& target = rows_[row + column];
      auto viaSuffix = rows_[suffixRow + column];
      if (target == kNoState) {
        target = viaSuffix;
      } else {
        suffixOf(target) = viaSuffix;
        pending.push_back(target);
      }
    }
  }
}

std::uint32_t BannedWordMatcher::scan(std::string_view text, std::uint32_t best) const {
  const std::uint32_t* rows = rows_.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  best = std::min(best, rows[0]);
  // Each step waits for the one before, so a long text is cut into lanes
  // searched side by side. A lane starts the longest word less one byte
  // before its share and runs as long as the last lane, which ends the
  // text: every occurrence lies whole inside some lane.
  constexpr std::size_t kLanes = 4;
  const std::size_t overlap = longest_ > 0 ? longest_ - 1 : 0;
  const std::size_t share = text.size() / kLanes;
  const std::size_t lanes = share >= 4 * overlap + 64 ? kLanes : 1;
  std::size_t start[kLanes] = {};
  for (std::size_t k = 1; k < lanes; ++k) start[k] = k * share - overlap;
  const std::size_t span = text.size() - start[lanes - 1];
  std::uint32_t row[kLanes] = {};
  for (std::size_t i = 0; i < span && best != 0; ++i)
    for (std::size_t k = 0; k < lanes; ++k) {
      row[k] = rows[row[k] + columnOf_[bytes[start[k] + i]]];
      best = std::min(best, rows[row[k]]);
    }
  return best;
}

std::optional<std::size_t> BannedWordMatcher::firstMatch(std::initializer_list<std::string_view> texts) const {
  if (words_.empty()) return std::nullopt;
  std::uint32_t best = kNoWord;
  for (auto text : texts) best = scan(text, best);
  if (best == kNoWord) return std::nullopt;
  return best;
}

const BannedWordMatcher& BannedWordIndex::current(BannedWordMatcher& matcher, const std::vector<std::string>& words) {
  if (matcher.words() != words) matcher = BannedWordMatcher(words);
  return matcher;
}

}  // namespace tollgate
