#include "options/settings_pages.h"

#include "platform/text.h"
#include "settings/setting_text.h"

namespace tollgate {

namespace {

struct PageSpec {
  const char* title;
  const char* toolTip;
  const char* note;
  std::vector<const char*> settings;
};

// Which settings go together is ours to say; everything else about a field
// comes from its row. UpdateCredential is left out (a password has no place
// in a box anyone can read over a shoulder), and so is WebHost, which only
// a test server needs changed.
const PageSpec kPages[] = {
    {"Sending", "How Tollgate sends challenges and notices",
     "Transport and SenderAddress take effect when Tollgate starts again.",
     {"SenderAddress", "Transport", "TransportUser", "TransportPasswordFile", "TransportPasswordCommand",
      "ReplyHeaders", "BounceKeys", "DigestHours"}},
    {"Mailbox", "Where the mail is, and the contacts to import",
     "The mailbox and its password take effect when Tollgate starts again.",
     {"Store", "StorePasswordFile", "StorePasswordCommand", "StoreTokenCommand", "StoreCaFile", "ContactsFolder"}},
    {"Guards", "When Tollgate holds mail without a challenge", "",
     {"GuardAutomated", "ChallengeIntervalHours", "MaxChallengesPerHour", "SpamHeader", "SpamThreshold", "SpamAction",
      "TrustedAuthServId"}},
};

// A page shows the start of each meaning, the whole of it in the field's tip.
constexpr std::size_t kShownMeaning = 140;

std::string shownMeaning(const char* meaning) {
  std::string text;
  for (const char* c = meaning ? meaning : ""; *c; ++c)
    if (*c != '`') text += *c;
  if (text.size() <= kShownMeaning) return text;
  const auto blank = text.rfind(' ', kShownMeaning);
  return text.substr(0, blank == std::string::npos ? kShownMeaning : blank) + " …";
}

}  // namespace

SettingField::SettingField(const SettingRow& row)
    : row(row),
      lblName(std::string("lblSetting(") + row.name + ")"),
      lblMeaning(std::string("lblMeaning(") + row.name + ")"),
      ckValue(std::string("ckSetting(") + row.name + ")"),
      txtValue(std::string("txtSetting(") + row.name + ")"),
      isSwitch(isSwitchSetting(row)) {
  lblName.caption = row.name;
  lblMeaning.caption = shownMeaning(row.meaning);
  ckValue.visible = isSwitch;
  txtValue.visible = !isSwitch;
}

std::string SettingField::value() const {
  return isSwitch ? (ckValue.value != 0 ? "1" : "0") : platform::trimSpaces(txtValue.text);
}

void SettingField::show(const std::string& text) {
  if (isSwitch)
    ckValue.setValue(text != "0" && !text.empty() ? 1 : 0);
  else
    txtValue.setText(text);
}

std::vector<SettingsPage> makeSettingsPages() {
  std::vector<SettingsPage> pages;
  for (const auto& layout : kPages) {
    SettingsPage page{layout.title, layout.toolTip, layout.note, {}};
    for (const char* name : layout.settings)
      if (const SettingRow* row = findSetting(name)) page.fields.push_back(std::make_unique<SettingField>(*row));
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace tollgate
