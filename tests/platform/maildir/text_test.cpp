// The text repairs and the HTML-to-text reading the store applies to mail.
#include <gtest/gtest.h>

#include "platform/store_common/html_text.h"
#include "platform/store_common/utf8.h"

namespace tollgate::platform::store_common {
namespace {

// Each case pairs an input with the exact bytes toValidUtf8 must return. Well-formed UTF-8 passes
// through unchanged. Any byte that is not part of a valid sequence is re-encoded as the Latin-1
// character of the same value, and that includes overlong forms, surrogates and values past the
// Unicode range.
TEST(Utf8, KeepsWellFormedTextAndReadsEveryOtherByteAsLatin1) {
  struct Case {
    const char* label;
    std::string in, want;
  } cases[] = {
      {"ASCII", "plain", "plain"},
      {"UTF-8 kept", "Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x98\x80", "Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x98\x80"},
      {"Latin-1", "caf\xe9", "caf\xc3\xa9"},
      {"cut-off sequence", "a\xc3", "a\xc3\x83"},
      {"overlong slash", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
      {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
      // ASCII is read a word at a time: other bytes on and across its edges.
      {"Latin-1 after a long run", "0123456789abcdef\xe9xyz", "0123456789abcdef\xc3\xa9xyz"},
      {"sequence across a word", "0123456\xc3\xbc" "01234567", "0123456\xc3\xbc" "01234567"},
      {"cut-off sequence at the end", "01234567\xf0\x9f", "01234567\xc3\xb0\xc2\x9f"},
  };
  for (auto& c : cases) EXPECT_EQ(toValidUtf8(c.in), c.want) << c.label;
}

// Bare CR, bare LF and CR LF each count as one line end for withCrlf, so CR CR LF and LF CR each
// give two line ends; text without a line end comes back as is.
TEST(Utf8, LineEndsBecomeCrLfOrLf) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\nb\r\nc\rd\r\n", "a\r\nb\r\nc\r\nd\r\n"},
      {"", ""},
      {"no line end", "no line end"},
      {"\n\n", "\r\n\r\n"},
      {"\r\r\n", "\r\n\r\n"},
      {"ends in CR\r", "ends in CR\r\n"},
      {"a bare\rCR mid-line\nand LF", "a bare\r\nCR mid-line\r\nand LF"},
      {"\n\r", "\r\n\r\n"},
  };
  for (auto& c : cases) EXPECT_EQ(withCrlf(c.in), c.want) << c.in;
  // withLf only turns CR LF into LF; a bare CR stays.
  EXPECT_EQ(withLf("a\r\nb\nc\r"), "a\nb\nc\r");
}

// The cases cover these rules. Blocks become blank lines and breaks become single newlines, and
// white space collapses. Hidden elements and comments are dropped. Known references are decoded,
// unknown ones are kept literally and invalid code points are replaced. A cut-off tag is dropped
// along with the space before it. Nested blockquotes get one '>' per level, and a stray closing
// tag is ignored.
TEST(HtmlText, GivesWhatAReaderSees) {
  struct Case {
    const char* label;
    const char* html;
    const char* want;
  } cases[] = {
      {"blocks and breaks", "<p>One</p><p>Two<br>three</p>", "One\n\nTwo\nthree"},
      {"white space collapses", "<div>  a \n\t b  </div>", "a b"},
      {"hidden content", "<head><title>t</title></head><style>p{}</style><script>x<y</script>shown", "shown"},
      {"comments", "a<!-- <p>not</p> -->b", "ab"},
      {"references", "&lt;&amp;&gt; &quot;&#65;&#x42;&nbsp;&euro;&bogus; &", "<&> \"AB \u20ac&bogus; &"},
      {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"cut-off tag", "text <a href=", "text"},
      {"bad references", "&#0;&#xD800;&#99999999;", "\ufffd\ufffd\ufffd"},
      {"quoted mail", "<div>Mine</div><blockquote>Theirs<br>more<blockquote>older</blockquote>back</blockquote>after",
       "Mine\n\n> Theirs\n> more\n\n>> older\n\n> back\n\nafter"},
      {"unclosed and stray quote ends", "</blockquote>a<blockquote>b", "a\n\n> b"},
  };
  for (auto& c : cases) EXPECT_EQ(htmlToText(c.html), c.want) << c.label;
}

}  // namespace
}  // namespace tollgate::platform::store_common
