// What the receiving server found about the sender's authentication, read
// from its Authentication-Results header (RFC 8601). Only the topmost header
// of the server the user trusts counts: anything below it, or from another
// server, may have been written by the sender.
//
//   auto verdict = authenticationVerdict(HeaderFields(headers), "mx.home.example", "friend.example");
//   verdict.authenticated;   // dmarc=pass, or an aligned dkim=pass or spf=pass
//   verdict.forged;          // dmarc=fail, or spf=fail with no dkim=pass
#pragma once

#include <string>
#include <string_view>

#include "core/header_fields.h"

namespace tollgate {

struct AuthVerdict {
  bool found = false;          // a header of the trusted server was there
  bool authenticated = false;  // the From domain is shown to be the sender's
  bool forged = false;         // the From domain says the mail is not its own
  std::string reason;          // "dmarc=fail" or "spf=fail" when forged
};

// `trustedServId` is the authserv-id of the user's own receiving server;
// `fromDomain` the domain of the From address. Domains align when they are
// equal or one lies under the other (relaxed alignment without a public
// suffix list: a signature of a whole top-level domain cannot be had).
AuthVerdict authenticationVerdict(const HeaderFields& headers, std::string_view trustedServId,
                                  std::string_view fromDomain);

}  // namespace tollgate
