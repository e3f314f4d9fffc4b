/*
 * Builds the dates of the window, `days` of them ending today, and one zeroed series per counter
 * in a fixed order. It then adds each logged count to its counter's all-time sum, and to its day
 * and the window total when its date parses and falls inside the window.
 */
#include "stats/daily_series.h"

namespace tollgate {

DailySeries dailySeries(const std::vector<DayCount>& counts, platform::Date today, int days) {
  DailySeries result;
  const platform::Date first = today - std::chrono::days(days - 1);
  for (int day = 0; day < days; ++day) result.days.push_back(first + std::chrono::days(day));
  for (const char* counter : {kCountHeld, kCountChallenged, kCountReleased, kCountDeleted, kCountExpired, kCountPassed})
    result.series.push_back({counter, std::vector<std::int64_t>(static_cast<std::size_t>(days), 0), 0, 0});
  for (const auto& row : counts) {
    for (auto& series : result.series) {
      if (row.counter != series.counter) continue;
      series.allTime += row.count;
      platform::Date date;
      if (!platform::parseDate(row.day, date) || date < first || date > today) continue;
      // The index is the distance from the first day: with 30 days, today minus 29 lands at 0 and
      // today at 29.
      series.perDay[static_cast<std::size_t>((date - first).count())] += row.count;
      series.total += row.count;
    }
  }
  return result;
}

}  // namespace tollgate
