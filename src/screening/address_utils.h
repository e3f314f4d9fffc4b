// Address utilities: the small text operations that screening, list changes,
// delivery-failure handling and the user commands share. They are members of
// TollgateMain (IsEMailAddress, getHeader, extractAddress; the pure text
// helpers escapeFilterValue and strReplaceAll are in platform/text.h); this
// header adds what the start-up needs to prepare them.
//
// None of the operations raises an error: an unreadable header counts as
// absent, and an unexpected failure yields "" (false for IsEMailAddress).
//
//   tg.addressDelimiters = makeAddressDelimiters();
//   tg.extractAddress("Failed: <ann@example.org>\r\n");   // "ann@example.org"
//   tg.getHeader(item, "return-path");                     // bare address, "<>" or ""
#pragma once

#include <memory>
#include <string>

#include "lists/hash_table.h"

namespace tollgate {

// The separator characters that end an address: space, apostrophe, "<",
// ">", ";", carriage return and line feed, each with the value 1, in a
// table that ignores case. Throws platform::Error only when the table
// cannot be built.
std::unique_ptr<CHashTable> makeAddressDelimiters();

// The folder filter that selects the messages whose sender display name is
// `displayName` (compared ignoring case). Quotes in the name are written the
// way the filter syntax escapes them, so "Pat O'Brien" finds Pat's mail
// (escapeFilterValue's "*" would match no name at all).
std::string senderNameFilter(const std::string& displayName);

}  // namespace tollgate
