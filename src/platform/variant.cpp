/*
 * Renders a Variant as text: empty gives "", integers print in decimal, reals with %.15g (1.5
 * prints "1.5"), objects throw.
 */
#include "platform/variant.h"

#include <cstdio>

namespace tollgate::platform {

std::string Variant::toText() const {
  if (isEmpty()) return {};
  if (isText()) return text();
  if (isInteger()) return std::to_string(integer());
  if (isReal()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", real());
    return buf;
  }
  throw Error(errors::kTypeMismatch, "Type mismatch");
}

}  // namespace tollgate::platform
