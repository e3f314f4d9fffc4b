// What the screening files share: the decision for one message, the Inbox
// pass, delivery-failure notices and expiry. The operations themselves are
// members of TollgateMain, with their contracts in addin/tollgate_main.h
// (screening/ files).
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace tollgate {

class CMailItem;
class TollgateMain;

// The value `read` returns, or `fallback` when it throws a platform Error:
// the screening treats an unreadable field as empty and goes on.
template <class Read, class T = std::invoke_result_t<Read>>
T readOr(Read&& read, T fallback = T{}) {
  try {
    return std::forward<Read>(read)();
  } catch (const platform::Error&) {
    return fallback;
  }
}

// Stamps `status` (saved) and deletes the message. A delete that fails
// leaves the message where it is, stamped.
void deleteWithStatus(TollgateMain& tg, const CMailItem& item, const std::string& status);

}  // namespace tollgate
