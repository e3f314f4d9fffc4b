/*
 * Converts between a settings row's property and text by visiting the row's member pointer:
 * settingText renders it, setSettingText parses and stores it and leaves the property untouched
 * when the text does not fit, and isSwitchSetting reads the row's meaning to tell a switch.
 */
#include "settings/setting_text.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <type_traits>

#include "platform/text.h"

namespace tollgate {

std::string settingText(const SettingsState& state, const SettingRow& row) {
  return std::visit(
      [&](auto member) -> std::string {
        // The member pointer picks the property; texts are returned as held, and numbers are
        // widened to long long so that one to_string serves all three widths.
        const auto& property = state.*member;
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(property)>, std::string>)
          return property;
        else
          return std::to_string(static_cast<long long>(property));
      },
      row.member);
}

void setSettingText(SettingsState& state, const SettingRow& row, const std::string& text) {
  std::visit(
      [&](auto member) {
        auto& property = state.*member;
        using T = std::remove_cvref_t<decltype(property)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if ((row.rules & kEmptyKeepsDefault) && text.empty()) return;
          property = (row.rules & kUpperCase) ? platform::toUpperAscii(text) : text;
        } else {
          const std::string trimmed = platform::trimSpaces(text);
          long long number = 0;
          auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
          if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) return;
          // The range is checked against the property's own type, so "300" for a uint8_t property
          // is refused instead of wrapping to 44.
          if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) return;
          property = static_cast<T>(number);
        }
      },
      row.member);
}

bool isSwitchSetting(const SettingRow& row) {
  if (!std::holds_alternative<std::uint8_t SettingsState::*>(row.member) || !row.meaning) return false;
  const std::string_view meaning = row.meaning;
  return meaning.starts_with("1 ") || meaning.starts_with("0 ");
}

}  // namespace tollgate
