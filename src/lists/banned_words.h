// Banned-word matching: finds, in one pass over each text, the first word of
// a banned-word list (in list order) that occurs in the text, ignoring ASCII
// case. It gives the same answer as trying the words one by one with a
// case-ignoring substring search, but its cost grows with the length of the
// text, not with the number of words: every screened message is searched,
// the widest kind of word across the whole body.
//
//   BannedWordMatcher m({"free", "Viagra", ""});
//   m.firstMatch({"FREE offer"});          // 0
//   m.firstMatch({"nothing", "here"});     // 2: an empty word occurs in every text
//
// BannedWordIndex keeps one matcher per list and rebuilds a matcher only
// when its list differs from the words it was built from, so whoever fills
// or edits the lists needs to tell nobody.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollgate {

class BannedWordMatcher {
 public:
  BannedWordMatcher() = default;
  explicit BannedWordMatcher(std::vector<std::string> words);

  // The position of the first word of the list that occurs in any of the
  // texts; nothing when none does.
  std::optional<std::size_t> firstMatch(std::initializer_list<std::string_view> texts) const;
  const std::vector<std::string>& words() const { return words_; }

 private:
  static constexpr std::uint32_t kNoWord = UINT32_MAX;

  void addWord(std::string_view word, std::uint32_t position);
  std::uint32_t addState();
  void link();
  std::uint32_t scan(std::string_view text, std::uint32_t best) const;

  std::vector<std::string> words_;
  std::size_t longest_ = 0;
  // Folded byte -> column of the state table. Column 0 of a state's row
  // holds the first list position found there; bytes that occur in no word
  // share column 1.
  std::uint8_t columnOf_[256] = {};
  std::uint32_t width_ = 2;
  // One row of width_ entries per state; a transition holds the offset of
  // the target state's row.
  std::vector<std::uint32_t> rows_;
};

// The matchers of the four banned-word lists.
struct BannedWordIndex {
  BannedWordMatcher inAddress, inName, inAddressOrName, anywhere;

  // Rebuilds `matcher` when `words` is not the list it was built from, and
  // returns it.
  static const BannedWordMatcher& current(BannedWordMatcher& matcher, const std::vector<std::string>& words);
};

}  // namespace tollgate
