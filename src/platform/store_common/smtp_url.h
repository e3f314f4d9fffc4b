// The transport an SMTP URL names, decided beside the transport itself:
// how the way to the server is protected follows from the URL.
//
//   if (isSmtpUrl(setting)) options = smtpTransport(setting);   // then the login
#pragma once

#include <string>

#include "platform/store_common/transport.h"

namespace tollgate::platform::store_common {

// Whether `url` is an smtp:// or smtps:// URL.
bool isSmtpUrl(const std::string& url);
// The transport to the server of `url` (isSmtpUrl), without a login.
// smtps:// is TLS from the start; smtp:// refuses to go on without
// STARTTLS, except to a server on this machine, which is reached without
// crossing a network.
TransportOptions smtpTransport(const std::string& url);

}  // namespace tollgate::platform::store_common
