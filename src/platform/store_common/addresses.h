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
#include <unordered_map>

namespace tollgate::platform::store_common {

// The raw text of every header `name` of `object`, one after the other.
std::string headerText(GMimeObject* object, const char* name);

// The text an address list was read from, indexed once: which address as
// written each address GMime reads stands for. Reading the text once per
// header keeps a list of many thousand addresses linear.
class WrittenAddresses {
 public:
  explicit WrittenAddresses(std::string_view written);
  // `addr` (as GMime reads it) as the text writes it; `addr` itself when
  // the text names none (it was given some other way, or needs no repair).
  std::string operator()(const char* addr) const;

 private:
  std::unordered_map<std::string, std::string> written_;
};

// Calls `visit` with every mailbox of the list (group members included) that
// has an address, and that address as `written` (the text the list was read
// from) gives it.
void forEachMailbox(InternetAddressList* list, const WrittenAddresses& written,
                    const std::function<void(InternetAddress*, const std::string&)>& visit);
void forEachMailbox(InternetAddressList* list, std::string_view written,
                    const std::function<void(InternetAddress*, const std::string&)>& visit);

// Writes the header of the message's address list of `type` so that each
// address reads as `written` (the text the list was made from) gives it.
void writeAsGiven(GMimeMessage* message, GMimeAddressType type, std::string_view written);

}  // namespace tollgate::platform::store_common
