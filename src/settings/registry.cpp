#include "settings/registry.h"

#include <charconv>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/error.h"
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
constexpr std::uint8_t kMinAddressLimit = 21;
constexpr std::uint8_t kDefaultAddressLimit = 50;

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

// "number -> byte / int16 / int32": the full range of the property's type.
template <class T>
void loadNumber(T& property, const Variant& value) {
  assignNumber(property, value, true, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// "text -> number 0..255".
template <class T>
void loadSmallNumberText(T& property, const Variant& value) {
  assignNumber(property, value, false, 0, 255);
}

void loadText(std::string& property, const Variant& value) {
  if (!value.isObject()) property = value.toText();
}

// Our own settings with a default: an empty value keeps the default.
void loadTextOrKeep(std::string& property, const Variant& value) {
  if (value.isText() && !value.text().empty()) property = value.text();
}

// Our own number settings: a missing value keeps the default in memory, so
// a guard that is on by default is on for a key written before it existed.
template <class T>
void loadNumberOrKeep(T& property, const Variant& value) {
  assignNumber(property, value, false, 0, std::numeric_limits<T>::max());
}

// The system's message for a status, followed by what the store itself
// knows about the cause (the file and the reason) when it says anything.
std::string withDetail(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + "\n\n" + detail;
}

}  // namespace

Registry::Registry(const platform::Environment& env) : env_(env) {}

Registry::~Registry() = default;

platform::RegistryApi& Registry::api() {
  if (!env_.registry) throw platform::Error(platform::errors::kObjectNotSet, "No settings registry");
  return *env_.registry;
}

void Registry::qregLoadValues(SettingsState& main) {
  if (CheckSettingsKey(main) != reg::kSuccess) return;
  auto read = [&](const char* name) { return ReadSetting(kSettingsKey, name); };

  loadNumber(main.prop_AutoApprovePrescreened, read("AutoApprove"));
  loadNumber(main.prop_TollgateOn, read("TGateOn"));
  if (main.prop_TollgateOn > 1) main.prop_TollgateOn = 1;
  loadNumber(main.prop_DeleteIfToOrFromEmpty, read("DeleteTFN"));
  loadNumber(main.prop_DeleteIfToAndFromEqual, read("DeleteTFE"));
  loadNumber(main.prop_DeleteExpiredEmailOnExit, read("DeleteEXP"));
  loadNumber(main.prop_ApproveRecepientsOnSend, read("ApproveAllOnSend"));
  loadNumber(main.prop_SubmitCodewordAsPicture, read("CodewordAsPicture"));
  loadNumber(main.prop_NotifySenderWhenApproved, read("NotifySenderWhenApproved"));
  loadText(main.prop_DatabasePath, read("DatabaseFILE"));
  loadText(main.prop_HelpfilePath, read("HelpFILE"));
  loadNumber(main.prop_LearnMode, read("LearnMode"));
  loadNumber(main.prop_CheckForUpdates, read("CheckForUpdates"));
  loadNumber(main.prop_AutoReply, read("AutoReply"));
  loadNumber(main.prop_ActiveLO, read("ActiveLO"));
  loadNumber(main.prop_ActiveHI, read("ActiveHI"));
  loadNumber(main.prop_AutoChallenge, read("AutoChallenge"));
  loadNumber(main.prop_lToolbarPosition, read("tbP"));
  loadNumber(main.prop_lToolbarIndex, read("tbIdx"));
  loadNumber(main.prop_lToolbarTop, read("tbT"));
  loadNumber(main.prop_lToolbarLeft, read("tbL"));
  loadText(main.prop_Codeword, read("Codeword"));
  loadText(main.prop_CodewordFile, read("CodewordFILE"));
  loadText(main.prop_LastRun, read("LastRun"));
  loadNumber(main.prop_runPostRules, read("iMode"));
  loadSmallNumberText(main.prop_QuarantineExpiresInDays, read("QuarantineExpIN"));
  loadSmallNumberText(main.prop_noSignature, read("NoSignature"));
  loadSmallNumberText(main.prop_delLongerThen, read("MaxAddrLen"));
  if (main.prop_delLongerThen < kMinAddressLimit) main.prop_delLongerThen = kDefaultAddressLimit;
  loadNumber(main.prop_delLonger, read("MaxAddrEnforce"));

  loadTextOrKeep(main.prop_WebHost, read("WebHost"));
  loadTextOrKeep(main.prop_UpdateCredential, read("UpdateCredential"));
  loadText(main.prop_ContactsFolder, read("ContactsFolder"));
  loadText(main.prop_Transport, read("Transport"));
  loadText(main.prop_TransportUser, read("TransportUser"));
  loadText(main.prop_TransportPasswordFile, read("TransportPasswordFile"));
  loadText(main.prop_TransportPasswordCommand, read("TransportPasswordCommand"));
  loadText(main.prop_SenderAddress, read("SenderAddress"));

  loadNumberOrKeep(main.prop_GuardAutomated, read("GuardAutomated"));
  loadNumberOrKeep(main.prop_ChallengeIntervalHours, read("ChallengeIntervalHours"));
  loadNumberOrKeep(main.prop_ReplyHeaders, read("ReplyHeaders"));
  loadNumberOrKeep(main.prop_BounceKeys, read("BounceKeys"));
  loadNumberOrKeep(main.prop_MaxChallengesPerHour, read("MaxChallengesPerHour"));
  loadText(main.prop_SpamHeader, read("SpamHeader"));
  loadTextOrKeep(main.prop_SpamThreshold, read("SpamThreshold"));
  loadNumberOrKeep(main.prop_SpamAction, read("SpamAction"));
  loadText(main.prop_TrustedAuthServId, read("TrustedAuthServId"));
  loadNumberOrKeep(main.prop_DigestHours, read("DigestHours"));
  loadText(main.prop_LastDigest, read("LastDigest"));
  loadText(main.prop_TokenSecret, read("TokenSecret"));
}

void Registry::regSaveValues(SettingsState& main, bool defaults) {
  if (defaults)
    writeDefaults();
  else
    writeCurrent(main);
}

void Registry::writeDefaults() {
  auto text = [&](const char* name, const Variant& value) { WriteSetting(kSettingsKey, name, value, reg::kSz); };
  auto number = [&](const char* name, int value) { WriteSetting(kSettingsKey, name, value, reg::kDword); };

  text("CodewordFILE", "");
  text("Codeword", kDefaultCodeword);
  text("LastRun", platform::formatDate(env_.clock->today()));
  number("AutoApprove", 0);
  number("TGateOn", 1);
  number("DeleteTFN", 1);
  number("DeleteTFE", 1);
  number("DeleteEXP", 1);
  number("ApproveAllOnSend", 1);
  number("CodewordAsPicture", 0);
  text("QuarantineExpIN", "3");
  number("NotifySenderWhenApproved", 1);
  number("LearnMode", 1);
  number("AutoReply", 1);
  number("ActiveLO", 1);
  number("ActiveHI", 2);
  number("AutoChallenge", 0);
  number("CheckForUpdates", 1);
  number("iMode", 0);
  text("MaxAddrLen", "50");
  number("MaxAddrEnforce", 0);
  // A new key holds NoSignature as a number; every later save writes text,
  // and loading accepts both.
  number("NoSignature", 0);
  text("WebHost", product::kWebHost);
  text("UpdateCredential", kDefaultUpdateCredential);
  const SettingsState fresh;
  number("GuardAutomated", fresh.prop_GuardAutomated);
  number("ChallengeIntervalHours", fresh.prop_ChallengeIntervalHours);
  number("ReplyHeaders", fresh.prop_ReplyHeaders);
  number("BounceKeys", fresh.prop_BounceKeys);
  number("MaxChallengesPerHour", fresh.prop_MaxChallengesPerHour);
  text("SpamThreshold", fresh.prop_SpamThreshold);
  number("SpamAction", fresh.prop_SpamAction);
  number("DigestHours", fresh.prop_DigestHours);
}

void Registry::writeCurrent(const SettingsState& main) {
  auto text = [&](const char* name, const Variant& value) { WriteSetting(kSettingsKey, name, value, reg::kSz); };
  auto number = [&](const char* name, int value) { WriteSetting(kSettingsKey, name, value, reg::kDword); };
  // An empty text in memory must not wipe out what the key holds.
  auto textIfAny = [&](const char* name, const std::string& value) {
    if (!value.empty()) text(name, value);
  };

  number("AutoApprove", main.prop_AutoApprovePrescreened);
  number("TGateOn", main.prop_TollgateOn);
  number("DeleteTFN", main.prop_DeleteIfToOrFromEmpty);
  number("DeleteTFE", main.prop_DeleteIfToAndFromEqual);
  number("DeleteEXP", main.prop_DeleteExpiredEmailOnExit);
  number("ApproveAllOnSend", main.prop_ApproveRecepientsOnSend);
  number("CodewordAsPicture", main.prop_SubmitCodewordAsPicture);
  number("NotifySenderWhenApproved", main.prop_NotifySenderWhenApproved);
  number("LearnMode", main.prop_LearnMode);
  number("AutoReply", main.prop_AutoReply);
  number("CheckForUpdates", main.prop_CheckForUpdates);
  number("iMode", main.prop_runPostRules);
  number("ActiveLO", main.prop_ActiveLO);
  number("ActiveHI", main.prop_ActiveHI);
  number("AutoChallenge", main.prop_AutoChallenge);
  number("tbP", main.prop_lToolbarPosition);
  number("tbIdx", main.prop_lToolbarIndex);
  number("tbT", main.prop_lToolbarTop);
  number("tbL", main.prop_lToolbarLeft);
  textIfAny("CodewordFILE", main.prop_CodewordFile);
  textIfAny("Codeword", main.prop_Codeword);
  text("QuarantineExpIN", main.prop_QuarantineExpiresInDays);
  text("MaxAddrLen", main.prop_delLongerThen);
  number("MaxAddrEnforce", main.prop_delLonger);
  text("NoSignature", main.prop_noSignature);
  textIfAny("LastRun", main.prop_LastRun);

  textIfAny("WebHost", main.prop_WebHost);
  textIfAny("UpdateCredential", main.prop_UpdateCredential);
  textIfAny("ContactsFolder", main.prop_ContactsFolder);
  textIfAny("Transport", main.prop_Transport);
  textIfAny("TransportUser", main.prop_TransportUser);
  textIfAny("TransportPasswordFile", main.prop_TransportPasswordFile);
  textIfAny("TransportPasswordCommand", main.prop_TransportPasswordCommand);
  textIfAny("SenderAddress", main.prop_SenderAddress);

  number("GuardAutomated", main.prop_GuardAutomated);
  number("ChallengeIntervalHours", main.prop_ChallengeIntervalHours);
  number("ReplyHeaders", main.prop_ReplyHeaders);
  number("BounceKeys", main.prop_BounceKeys);
  number("MaxChallengesPerHour", main.prop_MaxChallengesPerHour);
  // SpamHeader and TrustedAuthServId are written even when empty: emptying
  // them is how the user turns those checks off.
  text("SpamHeader", main.prop_SpamHeader);
  textIfAny("SpamThreshold", main.prop_SpamThreshold);
  number("SpamAction", main.prop_SpamAction);
  text("TrustedAuthServId", main.prop_TrustedAuthServId);
  number("DigestHours", main.prop_DigestHours);
  textIfAny("LastDigest", main.prop_LastDigest);
  textIfAny("TokenSecret", main.prop_TokenSecret);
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
    if (CreateSettingsKey(kSettingsKey, HKEY_CURRENT_USER) == reg::kSuccess)
      regSaveValues(main, true);
    else
      env_.ui->msgBox(withDetail("Can't create Tollgate registry key", api().lastErrorMessage()),
                      platform::mb::kOkOnly);
    // Loading goes on either way: after a failed creation every value reads
    // as missing and the settings take their clamped empty values.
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
    case reg::kAccessDenied:
      text = "Access Denied";
      break;
    case reg::kInvalidHandle:
      text = "Invalid registry key handle";
      break;
    case reg::kNotEnoughMemory:
      text = "out of Memory";
      break;
    case reg::kInvalidParameter:
      text = "Invalid parameter";
      break;
  }
  std::string detail = api().lastErrorMessage();
  std::string message = text                ? withDetail(text, detail)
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
