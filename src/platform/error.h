// Errors of the platform layer and the two ways the system copes with them.
//
// Every failing platform call throws `platform::Error`: a category that
// callers branch on (not found, duplicate, database, ...), a number and a
// description. The number is the one the dialogs and the log show; it
// decides the category, so code never compares numbers itself:
//
//   catch (const Error& e) { if (e.category() == ErrorCategory::kDuplicate) ...; }
//
// No other exception type crosses a layer boundary.
//
// The system has two failure styles:
//   - a step that may fail is skipped and the sequence goes on:
//         skipOnError([&] { item.Save(); });
//   - a command handler leaves through its error exit, which reports the
//     error (the trace stack's report) and ends the handler:
//         withErrorExit([&] { ... }, [&](const Error& e) { report(e); });
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/log.h"

namespace tollgate::platform {

// What kind of failure an Error reports.
enum class ErrorCategory {
  kNotFound,     // a file, folder, host, field or row that is not there
  kDuplicate,    // a key, row or file that is there already
  kDatabase,     // the database failed: locked, read-only, damaged, a bad statement
  kUnavailable,  // what the call needs is not set up: no connection, no registry, no HTTP client
  kRefused,      // the other side would not take the connection
  kInvalid,      // a call the object does not take: a bad argument or filter, the wrong type, out of range
  kFailed,       // any other failure: the mail store, the transport, an exchange that broke off
};

// The category of an Error number (those below, and those of database.h and
// http.h); kFailed for any other number.
ErrorCategory categoryOf(std::int32_t number);

// Error numbers the system raises; the dialogs and the log show them.
namespace errors {
inline constexpr std::int32_t kInvalidProcedureCall = 5;
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kPathNotFound = 76;
inline constexpr std::int32_t kCannotCreateObject = 429;
inline constexpr std::int32_t kObjectNotSet = 91;
inline constexpr std::int32_t kNotSupported = 438;
inline constexpr std::int32_t kKeyAlreadyPresent = 457;
inline constexpr std::int32_t kHashTable = 1001;
// The database provider's generic failure, raised for a duplicate row.
inline constexpr std::int32_t kDuplicateRow = -2147467259;
// Failures of the mail store or transport that have no number of their own.
inline constexpr std::int32_t kMailStore = -2147221241;
}  // namespace errors

class Error : public std::runtime_error {
 public:
  Error(std::int32_t number, std::string description)
      : std::runtime_error(description),
        category_(categoryOf(number)),
        number_(number),
        description_(std::move(description)) {}

  ErrorCategory category() const { return category_; }
  // For the log and the dialogs only: branch on category().
  std::int32_t number() const { return number_; }
  const std::string& description() const { return description_; }

 private:
  ErrorCategory category_;
  std::int32_t number_;
  std::string description_;
};

// Runs `step`; a platform Error it throws is swallowed after one warning line
// naming the caller (function, file:line), the error number and its
// description. Returns true when the step completed. Use it where the system
// says "a failing step is skipped and the next one runs".
template <class Step>
bool skipOnError(Step&& step, const log::SourceLocation& where = log::SourceLocation::current()) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const Error& e) {
    log::skippedStep(e.number(), e.description(), where);
    return false;
  }
}

// Runs `body`; when it throws a platform Error, `onError` receives it and the
// body is not resumed (the handler's error exit). Returns true when the body
// completed.
template <class Body, class OnError>
bool withErrorExit(Body&& body, OnError&& onError) {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const Error& e) {
    std::forward<OnError>(onError)(e);
    return false;
  }
}

}  // namespace tollgate::platform
