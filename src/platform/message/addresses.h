// Mail addresses as they were written. GMime hands out a domain's punycode
// labels decoded ("xn--bcher-kva" reads "bücher") and encodes them again
// when it writes, and that round trip does not give back every label it was
// given: "example.xn--org" comes back as "example.xn--uxa751l", "xn--abc"
// as nothing at all. Mail must go to an address exactly as it came, and
// lists compare addresses in that form, so addresses are read from, and
// written with, the header's own text.
//
//   forEachMailbox(g_mime_message_get_from(message), headerText(message, "From"),
//                  [&](InternetAddress* mailbox, const std::string& address) { ... });
//   writeAsGiven(message, GMIME_ADDRESS_TYPE_TO, "Ann <ann@example.xn--org>");
#pragma once

#include <gmime/gmime.h>

#include <functional>
#include <string>
#include <string_view>

namespace tollgate::platform::message {

// The raw text of every header `name` of `object`, one after the other.
std::string headerText(GMimeObject* object, const char* name);

// Calls `visit` with every mailbox of the list (group members included) that
// has an address, and that address as `written` (the text the list was read
// from) gives it.
void forEachMailbox(InternetAddressList* list, std::string_view written,
                    const std::function<void(InternetAddress*, const std::string&)>& visit);

// Writes the header of the message's address list of `type` so that each
// address reads as `written` (the text the list was made from) gives it.
void writeAsGiven(GMimeMessage* message, GMimeAddressType type, std::string_view written);

}  // namespace tollgate::platform::message
