#include "message/address_utils.h"

#include <gtest/gtest.h>

#include "platform/filter.h"
#include "platform/text.h"
#include "support/memory_fixture.h"

namespace tollgate {
namespace {

class AddressUtilsTest : public MemoryFixture {
 protected:
  AddressUtilsTest() { tg.addressDelimiters = makeAddressDelimiters(); }

  CMailItem messageWithHeaders(std::string headers) {
    return inboxMessage({.subject = "s", .transportHeaders = std::move(headers)});
  }
};

TEST_F(AddressUtilsTest, IsEMailAddress) {
  struct Case {
    const char* address;
    bool want;
  } cases[] = {
      {"ab@c.de", false},                    // well formed, but only 7 characters
      {"ann@example.org", true},
      {"  ann@example.org  ", true},         // spaces around are trimmed
      {"ann@mail.example.co.uk", true},      // two-letter country part after a short one
      {"ann@example.info", true},            // top-level parts of 2 to 63 letters
      {"ann@shop.online", true},
      {"ann@example.email", true},
      {"ann@example.c", false},              // one-letter top-level part
      {"ann@example.c0m", false},            // a digit in a top-level part
      {"ann@example.org-", false},           // a hyphen in a top-level part
      {"ann@example.xn--p1ai", true},        // an internationalised top-level part, in its ASCII form
      {"ann@xn--mller-kva.example", true},
      {"ann@example.xn--", false},           // the prefix alone
      {"ann@example.xn--p1ai-", false},      // a label never ends in a hyphen
      {"ann@exa@mple.org", false},           // a second "@"
      {"ann lee@example.org", false},        // a space inside
      {"@annexample.org", false},            // "@" first
      {"annexample.org@", false},            // "@" last
      {".ann@example.org", false},           // "." first
      {"ann+tag@example.org", false},        // "+"
      {"j\xC3\xBCrgen@example.org", false},  // a non-ASCII letter
      {"Ann_Lee-1@Example.ORG", true},       // letters tested on their lower-case form
      {"annexample.org", false},             // no "@"
      {"ann@exampleorg", false},             // no "."
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tg.IsEMailAddress(c.address), c.want) << c.address;
  // A label holds at most 63 characters.
  EXPECT_TRUE(tg.IsEMailAddress("ann@example." + std::string(63, 'a')));
  EXPECT_FALSE(tg.IsEMailAddress("ann@example." + std::string(64, 'a')));
  EXPECT_TRUE(tg.IsEMailAddress("ann@example.xn--" + std::string(59, 'a')));
  EXPECT_FALSE(tg.IsEMailAddress("ann@example.xn--" + std::string(60, 'a')));
}

TEST_F(AddressUtilsTest, ExtractAddress) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"The following address failed:\r\n\r\nann@example.org\r\n\r\nReason: none", "ann@example.org"},
      {"Ann Lee <ann@example.org>", "ann@example.org"},
      {"to 'ann@example.org' failed", "ann@example.org"},
      {"ann@example.org;bob@example.org", "ann@example.org"},
      {"failed: ann@example.org", ""},  // runs to the end of the text
      {"no address here\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tg.extractAddress(c.text), c.want) << c.text;
}

TEST_F(AddressUtilsTest, GetHeader) {
  struct Case {
    const char* headers;
    const char* name;
    const char* want;
  } cases[] = {
      {"Received: from x\r\nReturn-Path: <bounce@example.org>\r\nSubject: hi\r\n", "Return-path", "bounce@example.org"},
      {"return-PATH:   <>  \r\nSubject: hi\r\n", "Return-path", "<>"},
      {"Received: from x\r\nSubject: hi\r\n", "Return-path", ""},
      {"Subject: hi\r\nX-Failed-Recipients: gone@example.org\r\n", "x-Failed-Recipients", "gone@example.org"},
      {"Subject: Report\r\n", "Subject", "Report"},
      {"Subject: no line end", "Subject", ""},
      // The field name must start its line: "In-Reply-To" is not "Reply-To".
      {"In-Reply-To: <id@host.example>\r\nReply-To: Ann <ann@example.org>\r\n", "Reply-To", "ann@example.org"},
      {"", "Return-path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tg.getHeader(messageWithHeaders(c.headers), c.name), c.want) << c.headers;
}

TEST_F(AddressUtilsTest, GetHeaderOfUnreadableHeadersIsEmpty) {
  auto item = messageWithHeaders("Return-Path: <a@example.org>\r\n");
  store.failNext("MailItem.TransportHeaders", platform::Error(-1, "no headers"));
  EXPECT_EQ(tg.getHeader(item, "Return-path"), "");
}

TEST_F(AddressUtilsTest, EscapeFilterValueAndSenderAddressFilter) {
  EXPECT_EQ(platform::escapeFilterValue("Pat \"PJ\" O'Brien"), "Pat *PJ* O*Brien");
  EXPECT_EQ(platform::escapeFilterValue("Ann Lee"), "Ann Lee");
  auto filter = platform::ItemFilter::parse(senderAddressFilter("pat.o'brien@example.org"));
  EXPECT_EQ(filter.field, platform::ItemFilter::Field::SenderEmailAddress);
  EXPECT_TRUE(filter.matchesText(" Pat.O'Brien@Example.org "));
  EXPECT_FALSE(filter.matchesText("pat@example.org"));
}

TEST_F(AddressUtilsTest, StrReplaceAll) {
  struct Case {
    const char* text;
    const char* find;
    const char* replace;
    const char* want;
  } cases[] = {
      {"a-b-c", "-", "--", "a--b--c"},  // inserted text is not searched again
      {"aaa", "aa", "b", "ba"},
      {"Abc abc", "abc", "x", "Abc x"},  // case-sensitive
      {"abc", "", "x", "abc"},
      {"abc", "z", "x", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::strReplaceAll(c.text, c.find, c.replace), c.want) << c.text;
}

}  // namespace
}  // namespace tollgate
