// Time as the system sees it: the current moment, today's date, and a
// millisecond tick count. All "now" and "today" of the system come from an
// injected Clock so that tests can move time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tollgate::platform {

using TimePoint = std::chrono::system_clock::time_point;
using Date = std::chrono::sys_days;  // a calendar date (local), no time of day

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Today's local calendar date.
  virtual Date today() const = 0;
  // The moment local midnight starts the given date.
  virtual TimePoint midnight(Date date) const = 0;
  // Milliseconds since an arbitrary start; wraps like a 32-bit counter.
  virtual std::uint32_t tickCount() const = 0;
};

// The machine's clock in the local time zone.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  Date today() const override;
  TimePoint midnight(Date date) const override;
  std::uint32_t tickCount() const override;
};

// ISO 8601 texts ("2026-12-12", "2026-12-12T13:15:07") and back. Parsing
// returns false on anything that is not such a text.
std::string formatDate(Date date);
bool parseDate(const std::string& text, Date& out);
std::string formatUtc(TimePoint time);  // "YYYY-MM-DDTHH:MM:SSZ"
// Whole seconds since 1970-01-01 UTC, as the database and the mail keep times.
std::int64_t unixSeconds(TimePoint time);

}  // namespace tollgate::platform
