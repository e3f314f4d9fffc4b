/*
 * Checks the mapping from error numbers to ErrorCategory: each named constant in errors must land
 * in the category its meaning calls for, and numbers without a name, such as -1 and 0, fall to
 * kFailed. Each case runs through both categoryOf and an Error built from the number, and both
 * must agree. The Error must also keep the raw number unchanged for logging.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include "platform/database.h"
#include "platform/http.h"

namespace tollgate::platform {
namespace {

// Callers branch on the category, so each number the adapters raise must
// land in the one that says what happened: a lock taken for a duplicate
// would tell the user an address is listed when it is not.
TEST(ErrorCategory, EachNamedNumberHasTheCategoryCallersBranchOn) {
  using enum ErrorCategory;
  // Each case pairs a number with the category it must map to; name only labels a failing case.
  struct Case {
    const char* name;
    std::int32_t number;
    ErrorCategory want;
  } cases[] = {
      {"file not found", errors::kFileNotFound, kNotFound},
      {"path not found", errors::kPathNotFound, kNotFound},
      {"no current record", errors::kNoCurrentRecord, kNotFound},
      {"no such field", errors::kNoSuchField, kNotFound},
      {"host not resolved", errors::kHttpNameNotResolved, kNotFound},
      {"key already present", errors::kKeyAlreadyPresent, kDuplicate},
      {"duplicate row", errors::kDuplicateRow, kDuplicate},
      {"file already exists", errors::kFileAlreadyExists, kDuplicate},
      {"database", errors::kDatabase, kDatabase},
      {"object not set", errors::kObjectNotSet, kUnavailable},
      {"cannot create object", errors::kCannotCreateObject, kUnavailable},
      {"no HTTP client", errors::kHttpUnavailable, kUnavailable},
      {"connection refused", errors::kHttpCannotConnect, kRefused},
      {"invalid procedure call", errors::kInvalidProcedureCall, kInvalid},
      {"overflow", errors::kOverflow, kInvalid},
      {"subscript out of range", errors::kSubscriptOutOfRange, kInvalid},
      {"type mismatch", errors::kTypeMismatch, kInvalid},
      {"not supported", errors::kNotSupported, kInvalid},
      {"hash table misuse", errors::kHashTable, kInvalid},
      {"read-only recordset", errors::kReadOnlyRecordset, kInvalid},
      {"object closed", errors::kObjectClosed, kInvalid},
      {"out of memory", errors::kOutOfMemory, kFailed},
      {"mail store", errors::kMailStore, kFailed},
      {"HTTP time-out", errors::kHttpTimeout, kFailed},
      {"HTTP exchange", errors::kHttpFailed, kFailed},
      {"a number of no name", -1, kFailed},
      {"zero", 0, kFailed},
  };
  // Checking the free function and Error::category for every case means a change to only one of
  // the two mappings shows up here.
  for (auto& c : cases) {
    EXPECT_EQ(categoryOf(c.number), c.want) << c.name;
    const Error e(c.number, c.name);
    EXPECT_EQ(e.category(), c.want) << c.name;
    EXPECT_EQ(e.number(), c.number) << c.name << ": the number stays for the log";
  }
}

}  // namespace
}  // namespace tollgate::platform
