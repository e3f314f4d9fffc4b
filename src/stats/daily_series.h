// The daily counts of the screening log as a chart of recent weeks shows
// them: for each of six counters (held, challenged, released, deleted,
// expired, passed) one number per day of the last days, oldest first, the
// sum over those days and the sum over all the log holds.
//
//   auto series = dailySeries(log.counts(), clock.today(), 30);
//   series.series[0].perDay[29];   // held today
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "stats/screening_log.h"

namespace tollgate {

struct DailySeries {
  struct Series {
    std::string counter;  // kCountHeld, ...
    std::vector<std::int64_t> perDay;
    std::int64_t total = 0;    // over the days shown
    std::int64_t allTime = 0;  // over everything recorded
  };
  std::vector<platform::Date> days;  // oldest first, ending today
  std::vector<Series> series;        // in the order named above
};

// Counts dated after `today` (a clock set back) go into the all-time sums only.
DailySeries dailySeries(const std::vector<DayCount>& counts, platform::Date today, int days);

}  // namespace tollgate
