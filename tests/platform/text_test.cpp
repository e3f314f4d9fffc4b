#include "platform/text.h"

#include <gtest/gtest.h>

namespace tollgate::platform {
namespace {

// What a stranger's subject may carry to a terminal or into a digest: each
// control shows as its escape, every other character as itself.
TEST(PrintableText, ControlsAndDirectionOverridesShowAsEscapes) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"line\r\nbreak\ttab\x7f", "line\\x0d\\x0abreak\\x09tab\\x7f"},
      {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},
      {"invoice \xe2\x80\xae" "fdp.exe", "invoice \\u202efdp.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolate \xe2\x81\xa6x\xe2\x81\xa9", "isolate \\u2066x\\u2069"},
      {"not an override: \xe2\x80\xa9 \xe2\x81\xaa", "not an override: \xe2\x80\xa9 \xe2\x81\xaa"},
      {"cut \xe2\x80", "cut \xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tollgate::platform
