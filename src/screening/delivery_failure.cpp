#include "addin/tollgate_main.h"

#include <string_view>

#include "screening/screening.h"

namespace tollgate {

namespace {

// Subjects of notices about the user's own mail, which stay in the Inbox.
bool namesDeliveryFailure(const std::string& subjectUpper) {
  for (std::string_view word : {"FAILED MAIL", "FAILED:", "FAILURE", "UNDELIVERABLE:"})
    if (subjectUpper.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

bool TollgateMain::handleDeliveryFailure(const CMailItem& item, const std::string& /*address*/,
                                         const std::string& subjectUpper) {
  std::string failed = getHeader(item, "x-Failed-Recipients");
  if (failed.empty()) failed = extractAddress(readOr([&] { return item.body(); }));
  if (failed.empty()) return false;

  if (lists().nameOf(failed)) {
    // The empty codeword matches only mail held under an empty codeword:
    // the rest of the sender's held mail is junked.
    if (releaseSender(item, failed, "")) {
      setStatus(&item, "TG Failed - 6033", true);
      return false;
    }
    // releaseSender forgets the notice's own sender (the daemon); the
    // sender whose challenge bounced has no held mail left.
    lists().forget(failed);
    deleteWithStatus(*this, item, "Return path missing");
    return true;
  }

  if (namesDeliveryFailure(subjectUpper)) {
    setStatus(&item, "Failed - not quarantined", true);
    return true;
  }
  setStatus(&item, "Return path missing", true);
  deleteWithStatus(*this, item, "Failed - not quarantined");
  return true;
}

}  // namespace tollgate
