// SettingsLayer: the main object's settings (the prop_ members of
// SettingsState) and the store they are loaded from and saved to.
#pragma once

#include <memory>

#include "diag/diag_layer.h"
#include "settings/settings.h"

namespace tollgate {

class Registry;

class SettingsLayer : public DiagLayer, public SettingsState {
 public:
  explicit SettingsLayer(tollgate::platform::Environment env);
  ~SettingsLayer() override;

  // --- settings/registry.cpp ---
  // The settings store, created on first use.
  Registry& settingsStore();
  // Drops the settings store (shut-down); the next settingsStore() makes a new one.
  void releaseSettingsStore();

 private:
  std::unique_ptr<Registry> settingsStore_;
};

}  // namespace tollgate
