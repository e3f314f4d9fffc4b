/*
 * Tests the contact-list lookups: approved and banned status of a sender, the banned-word matcher,
 * and mailing-list detection. A MemoryFixture supplies `tg`, whose lists get case-insensitive
 * caches built by cacheOf and word lists set straight through bannedWords. The banned-status tests
 * read two results: the returned code and the `matched` out-parameter. The matcher tests compare
 * it with a plain word-by-word scan on random texts and on long texts with a word placed across
 * part boundaries. The last test checks addresses and messages against the bulk list, including a
 * store read that fails.
 */
#include <gtest/gtest.h>

#include <random>

#include "lists/banned_words.h"
#include "platform/text.h"
#include "support/memory_fixture.h"

namespace tollgate {
namespace {

// Builds a case-insensitive table with each key mapped to "+". Tests store upper-case keys and
// look up lower-case addresses, so only the ignore-case setting lets them match. An empty list
// gives an empty table.
std::unique_ptr<CHashTable> cacheOf(std::initializer_list<const char*> keys) {
  auto table = std::make_unique<CHashTable>();
  table->setIgnoreCase(true);
  for (const char* key : keys) table->Add(key, "+");
  return table;
}

// Installs an empty cache for each of the three lists, so every test starts with no entries and
// sets only the list it needs.
class LookupsTest : public MemoryFixture {
 protected:
  LookupsTest() {
    tg.lists().setCache(ContactList::kApproved, cacheOf({}));
    tg.lists().setCache(ContactList::kBanned, cacheOf({}));
    tg.lists().setCache(ContactList::kBulk, cacheOf({}));
  }

  // The result of one bannedStatus call. `address` is the caller's string after the call, because
  // bannedStatus upper-cases it in place.
  struct Banned {
    std::int16_t code;
    std::string matched;
    std::string address;
  };
  Banned banned(std::string address, const std::string& name, const std::string& subject = "",
                const std::string& body = "") {
    // The "(unchanged)" seed shows whether bannedStatus wrote to `matched`; a banned-address hit
    // leaves it alone.
    std::string matched = "(unchanged)";
    auto code = tg.lists().bannedStatus(address, name, subject, body, matched);
    return {code, matched, address};
  }

};

TEST_F(LookupsTest, ApprovedStatus) {
  // One full address and one "@"-prefixed domain entry. A full address gives 1 and a domain match
  // gives 2. Only the exact domain after "@" counts, so a sub-domain, a string without "@" and an
  // empty string all give 0.
  tg.lists().setCache(ContactList::kApproved, cacheOf({"ANN@EXAMPLE.ORG", "@friends.example"}));
  struct Case {
    const char* address;
    std::int16_t want;
  } cases[] = {
      {"ann@example.org", 1},
      {"BOB@FRIENDS.EXAMPLE", 2},
      {"bob@mail.friends.example", 0},  // a sub-domain is another domain
      {"bob@example.org", 0},
      {"no-at-sign", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(tg.lists().approvedStatus(c.address), c.want) << c.address;
}

TEST_F(LookupsTest, BannedStatusCodesInOrder) {
  tg.lists().setCache(ContactList::kBanned, cacheOf({"SPAM@EXAMPLE.ORG", "@BAD.EXAMPLE"}));
  tg.lists().bannedWords(BannedIn::kAddress) = {"free"};
  tg.lists().bannedWords(BannedIn::kName) = {"Shop"};
  tg.lists().bannedWords(BannedIn::kAddressOrName) = {"deal"};
  tg.lists().bannedWords(BannedIn::kAnywhere) = {"lottery"};
  struct Case {
    const char* label;
    const char* address;
    const char* name;
    const char* subject;
    const char* body;
    std::int16_t code;
    const char* matched;
  } cases[] = {
      {"banned address", "spam@example.org", "Free Shop", "", "", 1, "(unchanged)"},
      {"word in address", "getfree@example.org", "Ann", "", "", 3, "free"},
      {"word in name", "ann@example.org", "Best SHOP", "", "", 4, "Shop"},
      {"word in address or name (address)", "deals@example.org", "Ann", "", "", 5, "deal"},
      {"word in address or name (name)", "ann@example.org", "Big Deal", "", "", 5, "deal"},
      {"word anywhere (body)", "ann@example.org", "Ann", "hello", "You won the LOTTERY!", 6, "lottery"},
      {"word anywhere (subject)", "ann@example.org", "Ann", "lottery news", "", 6, "lottery"},
      {"the word beats the banned domain", "free@bad.example", "Ann", "", "", 3, "free"},
      {"banned domain", "ann@bad.example", "Ann", "", "", 2, "@BAD.EXAMPLE"},
      {"sub-domain of a banned domain", "ann@x.bad.example", "Ann", "", "", 0, "(unchanged)"},
      {"nothing", "ann@example.org", "Ann", "hello", "hi", 0, "(unchanged)"},
  };
  for (const auto& c : cases) {
    auto got = banned(c.address, c.name, c.subject, c.body);
    EXPECT_EQ(got.code, c.code) << c.label;
    EXPECT_EQ(got.matched, c.matched) << c.label;
    // bannedStatus upper-cases the address it is given, and the caller sees the change.
    EXPECT_EQ(got.address, platform::toUpperAscii(c.address)) << c.label << ": the caller's address is upper-cased";
  }
}

// "OFFer" contains both "offer" and "off". The result is whichever comes first in the list, not
// the longer one. The earlier "zzz" shows that entries which do not match are passed over.
TEST_F(LookupsTest, BannedWordsTakeTheFirstInListOrder) {
  tg.lists().bannedWords(BannedIn::kAnywhere) = {"zzz", "offer", "off"};
  EXPECT_EQ(banned("ann@example.org", "", "", "special OFFer").matched, "offer");
  tg.lists().bannedWords(BannedIn::kAnywhere) = {"zzz", "off", "offer"};
  EXPECT_EQ(banned("ann@example.org", "", "", "special OFFer").matched, "off");
}

// An empty word is found even when every text is empty, giving code 6 with an empty `matched`. A
// banned full address still wins with code 1.
TEST_F(LookupsTest, AnEmptyWordMatchesEveryMessage) {
  tg.lists().bannedWords(BannedIn::kAnywhere) = {""};
  auto got = banned("ann@example.org", "", "", "");
  EXPECT_EQ(got.code, 6);
  EXPECT_EQ(got.matched, "");
  tg.lists().setCache(ContactList::kBanned, cacheOf({"ANN@EXAMPLE.ORG"}));
  EXPECT_EQ(banned("ann@example.org", "", "", "").code, 1);
}

// The second list has the same size as the first, so a check that compared only sizes would keep
// the old answer. A cleared list matches nothing.
TEST_F(LookupsTest, ChangedWordListsAreSeenAtOnce) {
  tg.lists().bannedWords(BannedIn::kName) = {"shop"};
  EXPECT_EQ(banned("ann@example.org", "shop").code, 4);
  tg.lists().bannedWords(BannedIn::kName) = {"shoq"};  // same size, other word
  EXPECT_EQ(banned("ann@example.org", "shop").code, 0);
  tg.lists().bannedWords(BannedIn::kName).clear();
  EXPECT_EQ(banned("ann@example.org", "shoq").code, 0);
}

// The matcher must give exactly the answer of trying the words one by one.
TEST(BannedWordMatcherTest, AgreesWithAListScan) {
  // The fixed seed makes every run draw the same 2000 rounds, so a failure can be repeated.
  std::mt19937 random(20261212);
  const std::string alphabet = "abAB.@-\xC3\xA9";  // few letters, so words overlap and repeat
  auto randomText = [&](std::size_t maxLength) {
    // The length is drawn from 0 to maxLength inclusive, so empty words and texts occur; each byte
    // is drawn from the alphabet on its own.
    std::string text(std::uniform_int_distribution<std::size_t>(0, maxLength)(random), ' ');
    for (auto& c : text) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    return text;
  };
  // The reference answer, with the outer loop over words: it returns the index of the first word
  // found in any text, or nullopt. So word order decides, and text order does not.
  auto listScan = [](const std::vector<std::string>& words, std::initializer_list<std::string_view> texts) {
    for (std::size_t i = 0; i < words.size(); ++i)
      for (auto text : texts)
        if (platform::findIgnoreCase(text, words[i]) != std::string_view::npos) return std::optional<std::size_t>(i);
    return std::optional<std::size_t>();
  };
  for (int round = 0; round < 2000; ++round) {
    // Between 0 and 12 words of up to 5 bytes each; an empty list must give nullopt.
    std::vector<std::string> words(std::uniform_int_distribution<int>(0, 12)(random));
    for (auto& word : words) word = randomText(5);
    BannedWordMatcher matcher(words);
    auto first = randomText(30), second = randomText(30);
    // ASSERT stops at the first round that disagrees and prints both texts.
    ASSERT_EQ(matcher.firstMatch({first, second}), listScan(words, {first, second}))
        << "round " << round << ": \"" << first << "\", \"" << second << "\"";
  }
}

// Long texts are searched in parts side by side; a word lying across the
// seam of two parts is still found.
TEST(BannedWordMatcherTest, FindsWordsAcrossThePartsOfALongText) {
  // The word is mixed-case and the entry lower-case. In `matcher`, "." matches the filler
  // everywhere, yet index 1 is still expected, because list order outranks position in the text.
  const std::string word = "Needle-In-Text";
  BannedWordMatcher matcher({"absent", "needle-in-text", "."});
  BannedWordMatcher wordOnly({"absent", "needle-in-text"});
  for (std::size_t size : {1000u, 4099u, 100001u}) {
    // Besides the two ends, the word starts at every place from fully before each quarter boundary
    // to one past it. For size 1000 and a 14-byte word, the first boundary is 250, giving starts
    // 236 to 251. For 4099, size/4 rounds down to 1024.
    std::vector<std::size_t> places{0, size - word.size()};
    for (std::size_t quarter = 1; quarter < 4; ++quarter)
      for (std::size_t at = quarter * (size / 4) - word.size(); at <= quarter * (size / 4) + 1; ++at) places.push_back(at);
    for (auto at : places) {
      std::string text(size, '.');
      text.replace(at, word.size(), word);
      EXPECT_EQ(wordOnly.firstMatch({text}), 1u) << "size " << size << ", at " << at;
      EXPECT_EQ(matcher.firstMatch({"", text}), 1u) << "size " << size << ", at " << at;
      // The "n" and "E" only change letter case, which the match ignores. The '_' at at+3 is what
      // breaks the word, so `wordOnly`, which lacks ".", must find nothing.
      text.replace(at, 1, "n");  // the word broken everywhere
      text.replace(at + 1, 1, "E");
      text[at + 3] = '_';
      EXPECT_EQ(wordOnly.firstMatch({text}), std::nullopt) << "size " << size << ", at " << at;
    }
  }
}

// isMailingList looks the address up in the bulk cache, ignoring case.
TEST_F(LookupsTest, MailingLists) {
  EXPECT_FALSE(tg.lists().isMailingList("list@example.org"));  // empty list
  tg.lists().setCache(ContactList::kBulk, cacheOf({"LIST@EXAMPLE.ORG"}));
  EXPECT_TRUE(tg.lists().isMailingList("list@example.org"));
  EXPECT_FALSE(tg.lists().isMailingList("other@example.org"));

  auto viaList = inboxMessage({.recipients = {{"Me", {"SMTP", "me@example.org", "Me"}},
                                              {"List", {"SMTP", "List@Example.org", "List"}}}});
  auto direct = inboxMessage({.recipients = {{"Me", {"SMTP", "me@example.org", "Me"}}, {"", {}}}});
  EXPECT_TRUE(tg.lists().isMailingListMessage(viaList));
  EXPECT_FALSE(tg.lists().isMailingListMessage(direct));
  // A failed read of the recipients makes the check answer false rather than pass the error on.
  store.failNext("MailItem.Recipients", platform::Error(-1, "gone"));
  EXPECT_FALSE(tg.lists().isMailingListMessage(viaList));
}

}  // namespace
}  // namespace tollgate
