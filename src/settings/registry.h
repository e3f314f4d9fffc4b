// Registry: moves the settings between the settings key of the hive,
// HKEY_CURRENT_USER\Software\Tollgate\Settings, and the properties of the
// main object, with their defaults, conversions and clamps.
//
//   Registry store(env);          // env.registry, env.ui, env.clock
//   store.qregLoadValues(main);   // start-up: check the key, load every value
//   store.regSaveValues(main, false);
//
// Which values there are, their types, defaults, clamps and how each loads
// and saves: the table kSettings (settings/settings.h).
//
// Every call opens and closes the key itself. Without a registry in the
// environment the public calls throw an unavailable Error; nothing else throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/environment.h"
#include "platform/registry_api.h"
#include "platform/variant.h"
#include "settings/settings.h"

namespace tollgate {

class Registry {
 public:
  explicit Registry(const platform::Environment& env);
  ~Registry();

  // Checks the settings key, creating it with the defaults when it is
  // missing, then loads every value into `main`. When the key cannot be
  // opened, a message box names the cause and nothing is loaded.
  void qregLoadValues(SettingsState& main);
  // Writes the defaults of a new key (true) or the current properties of
  // `main` (false), as one batch of the registry; each failing write is
  // skipped, and a batch that could not be stored is logged as a warning.
  // After a load that could not read the key, the current properties are
  // not written (a warning says so): they are not the user's settings.
  void regSaveValues(SettingsState& main, bool defaults);
  // The mail client's mail support mode: 1 when the value MailSupport of
  // Software\Microsoft\Office\9.0\Outlook\Setup is 1, 0 when it is 0 or
  // missing, 2 otherwise.
  std::int16_t OutlookMailMode();
  // Writes the value `name` of `main` at once, by the rules of a save (a
  // setting never saved, or an empty text, is not written); a failing
  // write is skipped.
  void saveValue(const SettingsState& main, const std::string& name);
  // Writes the TokenSecret value at once: mail already sent carries keys made
  // with it, so it must survive a crash before the next full save.
  void saveTokenSecret(const std::string& secret);

  // Writes `vValue` to the open key: REG_SZ as its text with a terminating
  // zero, REG_DWORD as a 32-bit number. Returns the registry status; 87
  // without writing for another type or a value that is no 32-bit number.
  platform::RegStatus SetValueEx(platform::HKey hKey, const std::string& sValueName, std::uint32_t lType,
                                 const platform::Variant& vValue);
  // Reads a value of the open key into `vValue`: REG_SZ as text without its
  // terminating zero, REG_DWORD as a signed 32-bit number. Returns the
  // registry status, leaving `vValue` as it was when the value cannot be
  // found (and empty when reading its text failed); -1 for a value of
  // another type.
  platform::RegStatus QueryValueEx(platform::HKey lhKey, const std::string& szValueName, platform::Variant& vValue);

 private:
  // 0 when loading may go on (the key opened, was missing and handled, or
  // refused full access with status 5).
  platform::RegStatus CheckSettingsKey(SettingsState& main);
  platform::RegStatus CreateSettingsKey(const std::string& keyPath, platform::HKey root);
  platform::RegStatus WriteSetting(const std::string& keyPath, const std::string& valueName,
                                   const platform::Variant& value, std::uint32_t type);
  // The value read, empty when it cannot be read.
  platform::Variant ReadSetting(const std::string& keyPath, const std::string& valueName);

  // The registry, or an unavailable Error when the environment has none.
  platform::RegistryApi& api();
  void writeDefaults();
  void writeCurrent(const SettingsState& main);
  void writeRow(const SettingRow& row, const SettingsState& main);
  // A message box (OK only) for `status` of opening the key.
  void showOpenFailure(platform::RegStatus status);

  platform::Environment env_;
  // The last load could not read the key; nothing is saved over it.
  bool loadFailed_ = false;
};

}  // namespace tollgate
