/*
 * Implements the clock and date texts on the C library's local-time conversions. today() breaks
 * the current moment into local calendar fields, and midnight() rebuilds a moment from such fields
 * through mktime. tickCount reads the steady clock, so it does not jump when the wall clock is
 * set. The date helpers read and write fixed-width ISO texts.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

namespace tollgate::platform {

using namespace std::chrono;

TimePoint SystemClock::now() const { return system_clock::now(); }

Date SystemClock::today() const {
  std::time_t t = system_clock::to_time_t(now());
  std::tm local{};
  // Converts in the local zone, so just after local midnight the date is the new day even where
  // UTC is still on the previous one.
  localtime_r(&t, &local);
  return sys_days{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                  day{static_cast<unsigned>(local.tm_mday)}};
}

TimePoint SystemClock::midnight(Date date) const {
  year_month_day ymd{date};
  std::tm local{};
  local.tm_year = static_cast<int>(ymd.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  // -1 lets mktime decide whether daylight saving applies on that date; a fixed 0 would put summer
  // midnights an hour off.
  local.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&local));
}

std::uint32_t SystemClock::tickCount() const {
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Keeps the low 32 bits, so 4294967296 ms reads as 0 again.
  return static_cast<std::uint32_t>(ms);
}

std::string formatDate(Date date) {
  year_month_day ymd{date};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

bool parseDate(const std::string& text, Date& out) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  // The length must be exactly 10, so "2026-2-3" fails. Anything read into `tail` would make the
  // count 4 and fail.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return false;
  year_month_day ymd{year{y}, month{m}, day{d}};
  // Rejects dates that scan but do not exist, e.g. 2026-02-30.
  if (!ymd.ok()) return false;
  out = sys_days{ymd};
  return true;
}

std::int64_t unixSeconds(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string formatUtc(TimePoint time) {
  std::time_t t = system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

}  // namespace tollgate::platform
