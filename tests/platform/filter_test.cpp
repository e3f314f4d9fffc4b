/*
 * Checks that ItemFilter::parse accepts only a single bracketed-field comparison with a boolean
 * flag or a quoted text. Anything else must raise an invalid-procedure-call Error that quotes the
 * filter. It also checks that matchesText ignores only letter case.
 */
#include "platform/filter.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace tollgate::platform {
namespace {

TEST(ItemFilter, ParsesTheFormsTheSystemUses) {
  // Each case pairs a filter string with the field, flag and text it must parse to; text cases
  // expect flag false, and flag cases expect empty text. 'O''Brien' shows that a doubled single
  // quote inside the text stands for one quote.
  struct Case {
    const char* filter;
    ItemFilter::Field field;
    bool flag;
    const char* text;
  } cases[] = {
      {"[UnRead] = true", ItemFilter::Field::UnRead, true, ""},
      {"[UnRead]=False", ItemFilter::Field::UnRead, false, ""},
      {"[To] = 'ann@example.org'", ItemFilter::Field::To, false, "ann@example.org"},
      {"[SenderName] = 'O''Brien'", ItemFilter::Field::SenderName, false, "O'Brien"},
      {"[SenderName] = ''", ItemFilter::Field::SenderName, false, ""},
  };
  for (auto& c : cases) {
    auto got = ItemFilter::parse(c.filter);
    EXPECT_EQ(got.field, c.field) << c.filter;
    EXPECT_EQ(got.flag, c.flag) << c.filter;
    EXPECT_EQ(got.text, c.text) << c.filter;
  }
}

TEST(ItemFilter, RejectsAnythingElseWithAnError) {
  // Each string breaks one rule: empty input, an unbracketed field, a non-boolean flag, an
  // unsupported field, an unclosed quote, two comparisons joined, and a missing equals sign.
  for (const char* bad : {"", "UnRead = true", "[UnRead] = yes", "[Subject] = 'x'", "[To] = 'open",
                          "[To] = 'a' AND [UnRead] = true", "[To] 'a'"}) {
    try {
      ItemFilter::parse(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errors::kInvalidProcedureCall) << bad;
      EXPECT_NE(e.description().find(bad), std::string::npos) << "names the filter: " << e.description();
    }
  }
}

TEST(ItemFilter, TextMatchIgnoresAsciiCase) {
  auto f = ItemFilter::parse("[SenderName] = 'Ann Lee'");
  EXPECT_TRUE(f.matchesText("ANN lee"));
  // The trailing blank makes this fail, since case is the only difference matchesText overlooks.
  EXPECT_FALSE(f.matchesText("Ann Lee "));
}

}  // namespace
}  // namespace tollgate::platform
