// errorOf: the platform Error a call raises, for tests that check its number
// and text. A call that raises nothing fails the test.
//
//   auto e = errorOf([&] { table.Add("", 1); });
//   EXPECT_EQ(e.number(), platform::errors::kHashTable);
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/error.h"

namespace tollgate {

inline platform::Error errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return platform::Error(0, "no error raised");
}

}  // namespace tollgate
