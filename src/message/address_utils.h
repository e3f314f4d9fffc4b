// Address utilities: the small text operations that screening, list changes,
// delivery-failure handling and the user commands share. They are members of
// MessageLayer (message/message_layer.h: IsEMailAddress, getHeader, extractAddress; the pure text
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
#include <string_view>
#include <vector>

#include "lists/hash_table.h"
#include "settings/settings.h"

namespace tollgate {

// The separator characters that end an address: space, apostrophe, "<",
// ">", ";", carriage return and line feed, each with the value 1, in a
// table that ignores case. Throws platform::Error only when the table
// cannot be built.
std::unique_ptr<CHashTable> makeAddressDelimiters();

// The folder filter that selects the messages whose sender address is
// `address` (compared ignoring case). Held mail is selected by address, never
// by display name: a sender writes under more than one name, and different
// senders share one ("Support"). Quotes are written the way the filter
// syntax escapes them, so o'brien@example.org finds its mail.
std::string senderAddressFilter(const std::string& address);

// True when the part of `address` after its last "." is a top-level domain
// label: 2 to 63 ASCII letters, or an internationalised name in its ASCII
// form ("xn--" and letters, digits or hyphens, 63 characters at most, not
// ending in a hyphen).
bool hasTopLevelDomain(std::string_view address);

// The person's own addresses, as written: the one of SenderAddress, then
// those of OwnAddresses. Every word holding an "@" counts, so both plain
// lists ("a@x.org, b@y.org") and "Name <a@x.org>" forms give the addresses.
std::vector<std::string> ownAddresses(const SettingsState& settings);

// The part of `address` after its last "@", as written; "" without one.
std::string domainOf(const std::string& address);

}  // namespace tollgate
