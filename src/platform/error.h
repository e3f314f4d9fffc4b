// Errors of the platform layer and the two ways the system copes with them.
//
// Every failing platform call throws `platform::Error` carrying the number the
// system logic tests for (457 duplicate key, 1001 hash table misuse,
// -2147467259 duplicate database row, ...) and a description. No other
// exception type crosses a layer boundary.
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

// Error numbers the system logic relies on.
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
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  std::int32_t number() const { return number_; }
  const std::string& description() const { return description_; }

 private:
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
