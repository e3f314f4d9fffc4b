/*
 * Reads and writes single values of the settings key through RegistryApi, converting between text
 * and registry types, and splits command settings into words. readSetting opens the key for
 * querying and returns nothing for an absent value. writeSetting normalizes and checks the text
 * against its setting row when there is one, encodes it, then creates or opens the key.
 * hiveFailure turns registry failures into exit-code-1 errors, preferring the registry's own
 * message to the bare status.
 */
#include "host/setting_values.h"

#include <charconv>
#include <sstream>

#include "host/paths.h"
#include "platform/text.h"

namespace tollgate::host {

namespace reg = platform::reg;

namespace {

[[noreturn]] void hiveFailure(platform::RegistryApi& registry, const std::string& what, platform::RegStatus status) {
  auto detail = registry.lastErrorMessage();
  fail(what + ": " + (detail.empty() ? "registry status " + std::to_string(status) : detail));
}

}  // namespace

std::optional<SettingValue> readSetting(platform::RegistryApi& registry, const std::string& name) {
  platform::ScopedKey key(registry);
  if (auto status = key.open(platform::HKEY_CURRENT_USER, kSettingsKey, reg::kQueryValue))
    hiveFailure(registry, "cannot open the settings key", status);
  std::uint32_t type = 0, size = 0;
  std::string data;
  auto status = registry.RegQueryValueEx(key.get(), name, type, size, &data);
  if (status == reg::kFileNotFound) return std::nullopt;
  if (status != reg::kSuccess) hiveFailure(registry, "cannot read the setting " + name, status);
  if (type == reg::kDword) return SettingValue{type, std::to_string(platform::dwordFromBytes(data))};
  // Text stops at the first NUL; data without one is kept whole, since find then gives npos.
  return SettingValue{type, data.substr(0, data.find('\0'))};
}

SettingValue writeSetting(platform::RegistryApi& registry, const std::string& name, SettingValue value) {
  if (const SettingRow* row = findSetting(name)) {
    // Upper-casing comes before the check, so the check and the returned value both see the stored
    // form.
    if (row->rules & kUpperCase) value.text = platform::toUpperAscii(value.text);
    if (auto problem = settingValueProblem(*row, value.text)) usageError(*problem);
  }
  std::string data = value.text + '\0';
  if (value.type == reg::kDword) {
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
    // from_chars takes no sign or spaces and fails above 4294967295, so "", "-1", "12abc" and
    // "4294967296" are refused.
    if (value.text.empty() || error != std::errc() || end != value.text.data() + value.text.size())
      usageError("the setting " + name + " holds a number (REG_DWORD): \"" + value.text + "\" is none");
    // Only the bytes change: "007" is stored as 7 but returned as "007".
    data = platform::dwordBytes(number);
  }
  platform::ScopedKey key(registry);
  if (auto status = key.create(platform::HKEY_CURRENT_USER, kSettingsKey, reg::kAllValueAndKeyRights))
    hiveFailure(registry, "cannot open the settings key", status);
  if (auto status = registry.RegSetValueEx(key.get(), name, value.type, data))
    hiveFailure(registry, "cannot write the setting " + name, status);
  return value;
}

std::vector<std::string> commandWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  // Splitting is on any run of white space, and quotes do not group: "pass show 'a b'" gives four
  // words.
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

}  // namespace tollgate::host
