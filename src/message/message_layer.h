// MessageLayer: what the main object reads from and writes on one message,
// shared by the challenges, the screening and the commands: our stamp
// ("TG Action" and "TG Reason"), the transport headers and the addresses
// in them, and whether an address is the person's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/mail_item.h"
#include "lists/hash_table.h"
#include "stats/stats_layer.h"

namespace tollgate {

class MessageLayer : public StatsLayer {
 public:
  using StatsLayer::StatsLayer;

  // --- message/status.cpp ---
  // Sets the user property "TG Action" of `item` (added when missing) to
  // `statusText`, and saves the item when `save`. Beside it, "TG Reason"
  // holds `reason` (the rule and what matched, in words); without one, a
  // reason left by an earlier stamp is emptied so that readers tell the
  // new stamp in words instead. Both go in the same save. A null item does
  // nothing; skips failing steps.
  void setStatus(const CMailItem* item, const std::string& statusText, bool save, const std::string& reason = {});

  // --- message/address_utils.cpp; none throws ---
  // True when `sEmail` has the shape of one mailbox address: its top-level
  // domain has 2 to 63 letters, or is an "xn--" label.
  bool IsEMailAddress(const std::string& sEmail) const;
  // True when `address` (blanks around it and letter case ignored) is one of
  // the person's own addresses (ownAddresses, message/address_utils.h).
  bool isOwnAddress(const std::string& address) const override;
  // The own addresses, as written, that the approved list holds (which lets
  // mail forged in the person's name pass); an unreadable list holds none.
  std::vector<std::string> approvedOwnAddresses();
  // The value of the header `name` in the item's transport headers; empty
  // when it is absent or cannot be read.
  std::string getHeader(const CMailItem& item, const std::string& name) const;
  // The first address ("local@domain") in `text`, cut at the address
  // delimiters; empty when there is none.
  std::string extractAddress(const std::string& text) const;

  std::unique_ptr<CHashTable> addressDelimiters;  // separator characters of addresses
};

}  // namespace tollgate
