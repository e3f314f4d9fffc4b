// readOr: reading a field of a message that may fail, as the screening
// and the challenges do it.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace tollgate {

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

}  // namespace tollgate
