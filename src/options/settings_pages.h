// The options dialog's pages for the settings that came after its own
// pages: how challenges are sent, where the mailbox is, and the guards.
// Each field is made from its row of the settings table (settings.h): its
// name, what it means, a check box for a switch and a text box for the
// rest. The dialog loads and applies them with its other controls, and
// refuses a value exactly as `tollgate config set` does
// (settingValueProblem).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "forms/controls.h"
#include "settings/settings.h"

namespace tollgate {

struct SettingField {
  explicit SettingField(const SettingRow& row);

  const SettingRow& row;
  Label lblName;     // "lblSetting(Transport)"
  Label lblMeaning;  // "lblMeaning(Transport)"
  CheckBox ckValue;  // "ckSetting(GuardAutomated)", for a switch
  TextBox txtValue;  // "txtSetting(Transport)", for everything else
  const bool isSwitch;

  // The value as edited: "1" or "0" for a switch, else the text without
  // blanks around it.
  std::string value() const;
  // Shows `text`, the setting's value as settingText gives it.
  void show(const std::string& text);
};

struct SettingsPage {
  std::string title;
  std::string toolTip;
  // Changes on this page take effect only when Tollgate starts again.
  std::string note;
  std::vector<std::unique_ptr<SettingField>> fields;
};

// The pages in the order of their tabs.
std::vector<SettingsPage> makeSettingsPages();

}  // namespace tollgate
