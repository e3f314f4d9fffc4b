#include "lists/banned_words.h"

#include <algorithm>
#include <deque>

namespace tollgate {

namespace {

inline constexpr std::uint32_t kNoState = UINT32_MAX;

inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

}  // namespace

// An Aho-Corasick automaton turned into a full transition table over the
// folded bytes that occur in the words (every other byte shares column 0),
// so the scan does one table lookup per byte. Each state remembers the
// lowest list position among the words that end there or at any of its
// suffixes: the smallest such value seen while scanning is the answer the
// word-by-word search would give.
BannedWordMatcher::BannedWordMatcher(std::vector<std::string> words) : words_(std::move(words)) {
  for (const auto& word : words_)
    for (unsigned char c : word) {
      auto folded = fold(c);
      if (classOf_[folded] != 0) continue;
      classOf_[folded] = static_cast<std::uint8_t>(classes_++);
      if (folded >= 'A' && folded <= 'Z') classOf_[folded - 'A' + 'a'] = classOf_[folded];
    }
  next_.assign(classes_, kNoState);
  firstWord_.assign(1, kNoWord);
  for (std::size_t position = 0; position < words_.size(); ++position)
    addWord(words_[position], static_cast<std::uint32_t>(position));
  link();
}

void BannedWordMatcher::addWord(std::string_view word, std::uint32_t position) {
  std::uint32_t state = 0;
  for (unsigned char c : word) {
    auto& target = next_[state * classes_ + classOf_[c]];
    if (target == kNoState) {
      target = static_cast<std::uint32_t>(firstWord_.size());
      firstWord_.push_back(kNoWord);
      next_.resize(next_.size() + classes_, kNoState);
    }
    state = next_[state * classes_ + classOf_[c]];
  }
  firstWord_[state] = std::min(firstWord_[state], position);
}

void BannedWordMatcher::link() {
  std::vector<std::uint32_t> suffix(firstWord_.size(), 0);
  std::deque<std::uint32_t> pending;
  for (std::uint32_t c = 0; c < classes_; ++c) {
    auto& target = next_[c];
    if (target == kNoState) {
      target = 0;
    } else {
      suffix[target] = 0;
      pending.push_back(target);
    }
  }
  while (!pending.empty()) {
    auto state = pending.front();
    pending.pop_front();
    firstWord_[state] = std::min(firstWord_[state], firstWord_[suffix[state]]);
    for (std::uint32_t c = 0; c < classes_; ++c) {
      auto& target = next_[state * classes_ + c];
      auto viaSuffix = next_[suffix[state] * classes_ + c];
      if (target == kNoState) {
        target = viaSuffix;
      } else {
        suffix[target] = viaSuffix;
        pending.push_back(target);
      }
    }
  }
}

std::uint32_t BannedWordMatcher::scan(std::string_view text, std::uint32_t best) const {
  std::uint32_t state = 0;
  best = std::min(best, firstWord_[0]);
  for (unsigned char c : text) {
    if (best == 0) break;
    state = next_[state * classes_ + classOf_[c]];
    best = std::min(best, firstWord_[state]);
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
