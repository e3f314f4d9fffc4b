// StatsLayer: the main object's record of challenges and daily counts, and
// the key of bounce keys and release tokens.
#pragma once

#include <memory>
#include <string>

#include "lists/lists_layer.h"

namespace tollgate {

class ScreeningLog;

class StatsLayer : public ListsLayer {
 public:
  explicit StatsLayer(tollgate::platform::Environment env);
  ~StatsLayer() override;

  // --- screening log and stats (stats/) ---
  // The record of challenges and daily counts, created on first use.
  ScreeningLog& screeningLog();
  // Adds one to today's counter (stats/screening_log.h).
  void countToday(const std::string& counter);
  // The key of bounce keys and release tokens, made (and saved) when the
  // settings hold none.
  const std::string& tokenSecret();

 private:
  std::unique_ptr<ScreeningLog> screeningLog_;
};

}  // namespace tollgate
