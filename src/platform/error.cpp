#include "platform/error.h"

#include "platform/database.h"
#include "platform/http.h"

namespace tollgate::platform {

// Gives each error number its category so callers branch on the kind of failure. Database and HTTP
// numbers fall into the same kinds as the general ones.
ErrorCategory categoryOf(std::int32_t number) {
  using enum ErrorCategory;
  switch (number) {
    case errors::kFileNotFound:
    case errors::kPathNotFound:
    // A missing row or field counts like a missing file: reading Field past Eof (3021) is
    // kNotFound.
    case errors::kNoCurrentRecord:
    case errors::kNoSuchField:
    case errors::kHttpNameNotResolved:
      return kNotFound;
    case errors::kKeyAlreadyPresent:
    // A unique-column break reaches callers as kDuplicate, not kDatabase, because its number
    // differs from errors::kDatabase.
    case errors::kDuplicateRow:
    case errors::kFileAlreadyExists:
      return kDuplicate;
    case errors::kDatabase:
      return kDatabase;
    case errors::kObjectNotSet:
    case errors::kCannotCreateObject:
    case errors::kHttpUnavailable:
      return kUnavailable;
    case errors::kHttpCannotConnect:
      return kRefused;
    case errors::kInvalidProcedureCall:
    case errors::kOverflow:
    case errors::kSubscriptOutOfRange:
    case errors::kTypeMismatch:
    case errors::kNotSupported:
    case errors::kHashTable:
    // A read-only recordset or a closed object counts as a misuse, not a database failure.
    case errors::kReadOnlyRecordset:
    case errors::kObjectClosed:
      return kInvalid;
    default:
      // kOutOfMemory, kMailStore, kHttpTimeout, kHttpFailed and numbers of no name.
      return kFailed;
  }
}

}  // namespace tollgate::platform
