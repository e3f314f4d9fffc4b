// Single values of the settings key (HKEY_CURRENT_USER, kSettingsKey),
// read and written with their types, for `config` and `install`.
// Texts are REG_SZ; numbers REG_DWORD, shown in decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_api.h"
#include "settings/settings.h"

namespace tollgate::host {

struct SettingValue {
  std::uint32_t type = platform::reg::kSz;  // reg::kSz or reg::kDword
  std::string text;                         // the text, or the number in decimal
};

// The value, or nothing when the key has no such value. Fails naming the
// hive when the key or the hive cannot be read.
std::optional<SettingValue> readSetting(platform::RegistryApi& registry, const std::string& name);
// Stores the value, creating the key when needed, and returns it as stored
// (the codeword upper-cased); fails naming the hive. A value the setting
// cannot hold (settingValueProblem), or a REG_DWORD text that is no number
// from 0 to 4294967295, is a usage error naming the reason.
SettingValue writeSetting(platform::RegistryApi& registry, const std::string& name, SettingValue value);

// The program and arguments of a command setting ("pass show mail/ann"),
// split at white space: such commands run without a shell.
std::vector<std::string> commandWords(const std::string& text);

}  // namespace tollgate::host
