// UpdateLayer: the main object's check for a newer release.
#pragma once

#include <cstdint>
#include <string>

#include "digest/digest_layer.h"

namespace tollgate {

class UpdateLayer : public DigestLayer {
 public:
  using DigestLayer::DigestLayer;

  // --- update/update_check.cpp ---
  // Fetches the newest version number from `location` (host and path, no
  // scheme) and shows the newer-version notice when it is above `version`.
  // True when the notice was shown.
  bool checkForUpdates(const std::string& location, std::int16_t version);
};

}  // namespace tollgate
