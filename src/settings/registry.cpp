#include "settings/registry.h"

#include "settings/settings_layer.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <concepts>
#include <type_traits>
#include <variant>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace tollgate {

using platform::HKEY_CURRENT_USER;
using platform::HKey;
using platform::RegStatus;
using platform::Variant;
namespace reg = platform::reg;

namespace {

constexpr const char* kMailSetupKey = "Software\\Microsoft\\Office\\9.0\\Outlook\\Setup";

// A value read from the key as a whole number: a number, or decimal text
// (blanks around it allowed). A missing value is 0 for the number settings
// and no number for the text ones.
std::optional<std::int64_t> wholeNumber(const Variant& value, bool missingIsZero) {
  if (value.isEmpty()) return missingIsZero ? std::optional<std::int64_t>(0) : std::nullopt;
  if (value.isInteger()) return value.integer();
  if (!value.isText()) return std::nullopt;
  std::string text = platform::trimSpaces(value.text());
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// Sets `property` when the value converts into [min, max]; otherwise the
// property keeps what it held.
template <class T>
void assignNumber(T& property, const Variant& value, bool missingIsZero, std::int64_t min, std::int64_t max) {
  std::optional<std::int64_t> number = wholeNumber(value, missingIsZero);
  if (number && *number >= min && *number <= max) property = static_cast<T>(*number);
}

void loadNumber(const SettingRow& row, std::integral auto& property, const Variant& value) {
  using T = std::remove_reference_t<decltype(property)>;
  if (row.kind == kNumberTextSetting)
    assignNumber(property, value, false, 0, 255);
  else if (row.rules & kMissingKeepsDefault)
    assignNumber(property, value, false, 0, std::numeric_limits<T>::max());
  else
    assignNumber(property, value, true, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if ((row.rules & kAtMostOne) && property > 1) property = 1;
  if ((row.rules & kAddressLimit) && property < kMinAddressLimit) property = kDefaultAddressLimit;
  if ((row.rules & kAtLeastOne) && property < 1 && row.newKey) property = static_cast<T>(std::atoi(row.newKey));
}

void loadText(const SettingRow& row, std::string& property, const Variant& value) {
  if (row.rules & kEmptyKeepsDefault) {
    if (value.isText() && !value.text().empty()) property = value.text();
  } else if (!value.isObject()) {
    property = value.toText();
  }
  if (row.rules & kUpperCase) property = platform::toUpperAscii(property);
}

void loadRow(const SettingRow& row, SettingsState& main, const Variant& value) {
  std::visit(
      [&](auto member) {
        auto& property = main.*member;
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(property)>, std::string>)
          loadText(row, property, value);
        else
          loadNumber(row, property, value);
      },
      row.member);
}

// The property as it is written: numbers as numbers, texts as text.
Variant valueOf(const SettingRow& row, const SettingsState& main) {
  return std::visit([&](auto member) { return Variant(main.*member); }, row.member);
}

// What the store itself knows about a failure (the file and the reason)
// goes to the diagnostics; the message box keeps the system's own words.
void logDetail(const std::string& text, const std::string& detail) {
  if (!detail.empty()) platform::log::warning(text + ": " + detail);
}

}  // namespace

const SettingRow* findSetting(const std::string& name) {
  for (const SettingRow& row : kSettings)
    if (platform::equalsIgnoreCase(row.name, name)) return &row;
  return nullptr;
}

SettingsLayer::SettingsLayer(platform::Environment env) : DiagLayer(std::move(env)) {}

SettingsLayer::~SettingsLayer() = default;

Registry& SettingsLayer::settingsStore() {
  if (!settingsStore_) settingsStore_ = std::make_unique<Registry>(env());
  return *settingsStore_;
}

void SettingsLayer::releaseSettingsStore() { settingsStore_.reset(); }

Registry::Registry(const platform::Environment& env) : env_(env) {}

Registry::~Registry() = default;

platform::RegistryApi& Registry::api() {
  if (!env_.registry) throw platform::Error(platform::errors::kObjectNotSet, "No settings registry");
  return *env_.registry;
}

void Registry::qregLoadValues(SettingsState& main) {
  loadFailed_ = false;
  if (CheckSettingsKey(main) != reg::kSuccess) {
    loadFailed_ = true;
    return;
  }
  for (const SettingRow& row : kSettings) loadRow(row, main, ReadSetting(kSettingsKey, row.name));
}

void Registry::regSaveValues(SettingsState& main, bool defaults) {
  // Stored together: a hive file is replaced once for all the values, not
  // once (with two syncs) for each that changed.
  platform::RegistryApi& registry = api();
  registry.BeginWrites();
  try {
    if (defaults)
      writeDefaults();
    else
      writeCurrent(main);
  } catch (...) {
    registry.EndWrites();
    throw;
  }
  if (RegStatus status = registry.EndWrites())
    platform::log::warning("the settings were not saved (status " + std::to_string(status) + "): " +
                           registry.lastErrorMessage());
}

void Registry::writeDefaults() {
  for (const SettingRow& row : kSettings) {
    if (row.newKey)
      WriteSetting(kSettingsKey, row.name, row.newKey,
                   (row.rules & kNewKeyAsNumber) ? reg::kDword : savedType(row));
  }
}

void Registry::writeCurrent(const SettingsState& main) {
  // What a failed load left in memory is defaults and zeros, not the user's
  // settings: writing it back would overwrite them and turn screening off.
  if (loadFailed_) {
    platform::log::warning("the settings were not saved: they could not be loaded at start-up");
    return;
  }
  for (const SettingRow& row : kSettings) writeRow(row, main);
}

void Registry::writeRow(const SettingRow& row, const SettingsState& main) {
  if (row.rules & kNeverSaved) return;
  Variant value = valueOf(row, main);
  if (row.kind == kTextSetting && value.toText().empty()) return;
  WriteSetting(kSettingsKey, row.name, value, savedType(row));
}

void Registry::saveValue(const SettingsState& main, const std::string& name) {
  if (const SettingRow* row = findSetting(name)) writeRow(*row, main);
}

void Registry::saveTokenSecret(const std::string& secret) {
  WriteSetting(kSettingsKey, "TokenSecret", secret, reg::kSz);
}

std::int16_t Registry::OutlookMailMode() {
  std::optional<std::int64_t> mode = wholeNumber(ReadSetting(kMailSetupKey, "MailSupport"), true);
  if (mode == 1) return 1;
  if (mode == 0) return 0;
  return 2;
}

RegStatus Registry::SetValueEx(HKey hKey, const std::string& sValueName, std::uint32_t lType, const Variant& vValue) {
  if (lType == reg::kSz && !vValue.isObject())
    return api().RegSetValueEx(hKey, sValueName, reg::kSz, vValue.toText() + '\0');
  if (lType == reg::kDword) {
    std::optional<std::int64_t> number = wholeNumber(vValue, true);
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
      return reg::kInvalidParameter;
    return api().RegSetValueEx(hKey, sValueName, reg::kDword,
                               platform::dwordBytes(static_cast<std::uint32_t>(static_cast<std::int32_t>(*number))));
  }
  return reg::kInvalidParameter;
}

RegStatus Registry::QueryValueEx(HKey lhKey, const std::string& szValueName, Variant& vValue) {
  std::uint32_t type = 0, size = 0;
  if (RegStatus status = api().RegQueryValueEx(lhKey, szValueName, type, size, nullptr)) return status;
  std::string data;
  std::uint32_t readSize = 0;
  if (type == reg::kSz) {
    RegStatus status = api().RegQueryValueEx(lhKey, szValueName, type, readSize, &data);
    // The stored length counts the terminating zero.
    vValue = status == reg::kSuccess ? Variant(data.substr(0, size > 0 ? size - 1 : 0)) : Variant();
    return status;
  }
  if (type == reg::kDword) {
    RegStatus status = api().RegQueryValueEx(lhKey, szValueName, type, readSize, &data);
    if (status == reg::kSuccess)
      vValue = Variant(std::int64_t{static_cast<std::int32_t>(platform::dwordFromBytes(data))});
    return status;
  }
  return -1;
}

RegStatus Registry::CheckSettingsKey(SettingsState& main) {
  platform::ScopedKey key(api());
  RegStatus status = key.open(HKEY_CURRENT_USER, kSettingsKey, reg::kStandardRightsAll);
  if (status == reg::kSuccess) return reg::kSuccess;
  if (status == reg::kFileNotFound) {
    env_.ui->msgBox("Registry key not found. Please reinstall", platform::mb::kOkOnly);
    if (CreateSettingsKey(kSettingsKey, HKEY_CURRENT_USER) == reg::kSuccess) {
      regSaveValues(main, true);
      // No installation came before a key made here, so there is no first
      // run to ask about: the day it was made counts as the last run.
      if (env_.clock) WriteSetting(kSettingsKey, "LastRun", platform::formatDate(env_.clock->today()), reg::kSz);
    } else {
      const std::string text = "Can't create Tollgate registry key";
      logDetail(text, api().lastErrorMessage());
      env_.ui->msgBox(text, platform::mb::kOkOnly);
      loadFailed_ = true;
    }
    // Loading goes on either way: after a failed creation every value reads
    // as missing and the settings take their clamped empty values.
    return reg::kSuccess;
  }
  // The key may refuse the full rights asked for here and still let its
  // values be read: loading goes on, without a box, and the log says so.
  if (status == reg::kAccessDenied) {
    const std::string detail = api().lastErrorMessage();
    platform::log::warning("the settings key refused full access (status 5); its values are read all the same" +
                           (detail.empty() ? std::string() : ": " + detail));
    return reg::kSuccess;
  }
  showOpenFailure(status);
  return status;
}

void Registry::showOpenFailure(RegStatus status) {
  const char* text = nullptr;
  switch (status) {
    case reg::kPathNotFound:
      text = "Can't open the registry key";
      break;
    case reg::kTooManyOpenFiles:
      text = "Can't read the registry key";
      break;
    // The system's own table pairs these two texts with these numbers.
    case reg::kInvalidHandle:
      text = "out of Memory";
      break;
    case reg::kNotEnoughMemory:
      text = "Access Denied";
      break;
    case reg::kInvalidParameter:
      text = "Invalid parameter";
      break;
  }
  const std::string detail = api().lastErrorMessage();
  if (text) logDetail(text, detail);
  // A status without a message of its own shows what the store knows.
  std::string message = text                ? text
                        : !detail.empty() ? detail
                                          : "Can't open the registry key (error " + std::to_string(status) + ")";
  env_.ui->msgBox(message, platform::mb::kOkOnly);
}

RegStatus Registry::CreateSettingsKey(const std::string& keyPath, HKey root) {
  platform::ScopedKey key(api());
  return key.create(root, keyPath, reg::kAllValueAndKeyRights);
}

RegStatus Registry::WriteSetting(const std::string& keyPath, const std::string& valueName, const Variant& value,
                                 std::uint32_t type) {
  platform::ScopedKey key(api());
  if (RegStatus status = key.open(HKEY_CURRENT_USER, keyPath, reg::kSetValue)) return status;
  return SetValueEx(key.get(), valueName, type, value);
}

Variant Registry::ReadSetting(const std::string& keyPath, const std::string& valueName) {
  platform::ScopedKey key(api());
  Variant value;
  if (key.open(HKEY_CURRENT_USER, keyPath, reg::kQueryValue) == reg::kSuccess) QueryValueEx(key.get(), valueName, value);
  return value;
}

}  // namespace tollgate
