// Registry: moves the settings between the settings key of the hive and the
// properties of the main object, with their defaults, conversions and clamps.
#pragma once

#include "platform/environment.h"

namespace tollgate {

class TollgateMain;

class Registry {
 public:
  explicit Registry(const platform::Environment& env);
  ~Registry();

  // Checks the settings key (creating it with the defaults when missing) and
  // loads every setting into `main`.
  void qregLoadValues(TollgateMain& main);
  // Writes the defaults (true) or the current properties of `main` (false).
  void regSaveValues(TollgateMain& main, bool defaults);

 private:
  platform::Environment env_;
};

}  // namespace tollgate
