// A setting's value as text, read from and written to the properties of the
// main object, for the places that edit settings by the table (the
// generated pages of the options dialog).
//
//   const SettingRow* row = findSetting("ChallengeIntervalHours");
//   std::string shown = settingText(main, *row);              // "24"
//   if (!settingValueProblem(*row, "12")) setSettingText(main, *row, "12");
#pragma once

#include <string>

#include "settings/settings.h"

namespace tollgate {

// The property of `row` in decimal (numbers) or as held (texts).
std::string settingText(const SettingsState& state, const SettingRow& row);
// Stores `text` in the property of `row`, as loading the key would: numbers
// in decimal (a text that is no number in the property's range leaves it as
// it was), texts upper-cased where the row says so; an empty text leaves a
// setting that keeps its default when empty as it was. Check the text with
// settingValueProblem first: this call does not refuse anything.
void setSettingText(SettingsState& state, const SettingRow& row, const std::string& text);

// True for a setting that is a switch: a one-byte number whose meaning
// starts with what 1 (or 0) does.
bool isSwitchSetting(const SettingRow& row);

}  // namespace tollgate
