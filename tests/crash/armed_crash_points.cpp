// The crash points of the crash-test program: the process ends with
// _exit(kCrashExit) just before its n-th durable write, n taken from
// TOLLGATE_CRASH_AT (unset or 0: never). Linked into tollgate-crashing only;
// it replaces the weak do-nothing definition of the program people run.
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/crash_points.h"

namespace tollgate::platform {

namespace {

constexpr int kCrashExit = 86;

long crashAt() {
  static const long at = [] {
    const char* value = std::getenv("TOLLGATE_CRASH_AT");
    return value ? std::strtol(value, nullptr, 10) : 0L;
  }();
  return at;
}

long passed = 0;

}  // namespace

void crashPoint(const char* write) {
  ++passed;
  // TOLLGATE_CRASH_TRACE=1 lists the points on standard error, to see what
  // a sweep covers.
  static const bool trace = std::getenv("TOLLGATE_CRASH_TRACE") != nullptr;
  if (trace) {
    auto line = std::to_string(passed) + " " + write + "\n";
    [[maybe_unused]] auto written = ::write(2, line.data(), line.size());
  }
  if (crashAt() > 0 && passed == crashAt()) ::_exit(kCrashExit);
}

}  // namespace tollgate::platform

// The sweep starts the program hundreds of times; the two-second pause of
// the add-in's start-up (a plain sleep, nothing to wait for) would make it
// take many minutes. This program's sleeps return at once.
extern "C" int nanosleep(const struct timespec*, struct timespec* remaining) {
  if (remaining) *remaining = {};
  return 0;
}
