// Settings read and written as text by their row, as the options dialog's
// generated pages do.
#include <gtest/gtest.h>

#include "settings/setting_text.h"

namespace tollgate {
namespace {

TEST(SettingTextTest, StoresWhatLoadingTheKeyWouldAndNothingElse) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // settingText afterwards
  };
  const Case cases[] = {
      {"ChallengeIntervalHours", "12", "12"},
      {"ChallengeIntervalHours", " 6 ", "6"},
      {"ChallengeIntervalHours", "soon", "24"},           // no number: unchanged
      {"GuardAutomated", "300", "1"},                     // beyond a byte: unchanged
      {"Codeword", "blue42", "BLUE42"},                   // held upper-cased
      {"SpamThreshold", "", "5"},                         // empty keeps the default
      {"Transport", "smtp://mail.example.org:587", "smtp://mail.example.org:587"},
      {"Transport", "", ""},
  };
  for (const auto& c : cases) {
    SettingsState state;
    state.prop_Transport = "smtp://old.example.org:25";
    const SettingRow* row = findSetting(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    setSettingText(state, *row, c.text);
    EXPECT_EQ(settingText(state, *row), c.want) << c.name << " = \"" << c.text << "\"";
  }
}

TEST(SettingTextTest, SwitchesAreTheOneByteSettingsThatSayWhatOneDoes) {
  EXPECT_TRUE(isSwitchSetting(*findSetting("GuardAutomated")));
  EXPECT_TRUE(isSwitchSetting(*findSetting("SpamAction")));  // "0 holds ..., 1 deletes it"
  EXPECT_FALSE(isSwitchSetting(*findSetting("ChallengeIntervalHours")));
  EXPECT_FALSE(isSwitchSetting(*findSetting("Transport")));
  EXPECT_FALSE(isSwitchSetting(*findSetting("LearnMode")));  // the program's own: no meaning
}

}  // namespace
}  // namespace tollgate
