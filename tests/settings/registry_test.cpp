/*
 * Tests how Registry loads and saves the settings through an in-memory hive, with scripted message
 * boxes and a fake clock standing in for the user and the time. Each test writes or reads the hive
 * directly around one qregLoadValues or regSaveValues call, so what Registry converted, clamped,
 * created or skipped shows in the SettingsState or in the stored values. Loads must survive
 * missing, mistyped and unconvertible values and failing opens. Saves must write each value with
 * its type and leave a failed load's zeros off the disk. Two further tests tie the settings table
 * to the README and to case-blind lookup.
 */
#include "settings/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <optional>

#include "platform/memory/fake_time.h"
#include "platform/memory/memory_registry.h"
#include "platform/memory/scripted_ui.h"
#include "platform/text.h"
#include "support/error_of.h"

namespace tollgate {
namespace {

using namespace platform;
using platform::memory::RegOperation;

// The settings key; put and stored reach it in the hive directly, bypassing Registry, to arrange
// and check what it read or wrote.
const std::string kKeyPath = "HKEY_CURRENT_USER\\Software\\Tollgate\\Settings";

HiveValue dword(std::uint32_t value) { return {reg::kDword, dwordBytes(value)}; }
// Text values carry their terminating zero, as the hive holds them; the Bare value below is stored
// without it.
HiveValue sz(const std::string& text) { return {reg::kSz, text + '\0'}; }

class RegistryTest : public ::testing::Test {
 protected:
  // Any box that no test scripted is a failure, reported with its text.
  RegistryTest() { ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; }; }
  // Every scripted answer must be used, and every key that Registry or a test opened must be
  // closed again.
  void TearDown() override {
    EXPECT_TRUE(ui->exhausted()) << "scripted answers left unused";
    EXPECT_EQ(hive->openHandles(), 0u) << "a key was left open";
  }

  void put(const std::string& name, const HiveValue& value) {
    hive->hive().createKey(kKeyPath);
    hive->hive().setValue(kKeyPath, name, value);
  }
  std::optional<HiveValue> stored(const std::string& name) const {
    const HiveValue* value = hive->hive().findValue(kKeyPath, name);
    return value ? std::optional<HiveValue>(*value) : std::nullopt;
  }

  std::shared_ptr<memory::MemoryRegistry> hive = std::make_shared<memory::MemoryRegistry>();
  std::shared_ptr<memory::ScriptedUi> ui = std::make_shared<memory::ScriptedUi>();
  std::shared_ptr<memory::FakeClock> clock = std::make_shared<memory::FakeClock>();  // 2026-12-12
  // Built from environment() as it is constructed, so the members it takes must be declared above
  // it: members start in declaration order.
  Registry store{environment()};
  SettingsState settings;

 private:
  Environment environment() const {
    Environment env;
    env.ui = ui;
    env.clock = clock;
    env.registry = hive;
    return env;
  }
};

// A numeric property of the settings, read and set as a wide number.
struct Field {
  // A wide integer holds the value whatever the member's integer type, so one case list covers
  // bytes, int16 and the rest.
  std::function<std::int64_t(const SettingsState&)> get;
  std::function<void(SettingsState&, std::int64_t)> set;
};
// Builds a Field for a member pointer: get widens the member, and set narrows to its type T; for
// example set(-2) on an int16 member stores -2.
template <auto Member>
Field field() {
  using T = std::remove_cvref_t<decltype(std::declval<SettingsState&>().*Member)>;
  return {[](const SettingsState& s) { return static_cast<std::int64_t>(s.*Member); },
          [](SettingsState& s, std::int64_t v) { s.*Member = static_cast<T>(v); }};
}

struct LoadCase {
  const char* label;
  const char* name;
  std::optional<HiveValue> value;  // nothing: the value is missing
  Field property;
  // The value set before loading, so a case whose stored value fails to convert can show that it
  // is kept.
  std::int64_t before;
  std::int64_t want;
};

TEST_F(RegistryTest, LoadingConvertsClampsAndKeepsWhatFailsToConvert) {
  // Worked cases: dword 5 for TGateOn clamps to 1, while 300 fits no byte and leaves the earlier
  // 0. 0xFFFFFFFF reads as -1, no byte, so 1 stays, and 0xFFFFFFFE as int16 gives -2. A MaxAddrLen
  // of 20 becomes 50, and 256 keeps the earlier 30. QuarantineExpIN of 0, or missing with 0
  // before, becomes 3.
  const LoadCase cases[] = {
      {"TGateOn above 1 becomes 1", "TGateOn", dword(5), field<&SettingsState::prop_TollgateOn>(), 0, 1},
      {"TGateOn too big for a byte stays", "TGateOn", dword(300), field<&SettingsState::prop_TollgateOn>(), 0, 0},
      {"a missing number reads 0", "TGateOn", std::nullopt, field<&SettingsState::prop_TollgateOn>(), 1, 0},
      {"a number stored as text", "AutoApprove", sz(" 1 "), field<&SettingsState::prop_AutoApprovePrescreened>(), 0, 1},
      {"text that is no number", "AutoApprove", sz("yes"), field<&SettingsState::prop_AutoApprovePrescreened>(), 1, 1},
      {"-1 is no byte", "DeleteTFN", dword(0xFFFFFFFFu), field<&SettingsState::prop_DeleteIfToOrFromEmpty>(), 1, 1},
      {"too big for int16", "ActiveHI", dword(70000), field<&SettingsState::prop_ActiveHI>(), 2, 2},
      {"int16 takes negatives", "AutoChallenge", dword(0xFFFFFFFEu), field<&SettingsState::prop_AutoChallenge>(), 0, -2},
      {"toolbar top off screen", "tbT", dword(0xFFFFFFF6u), field<&SettingsState::prop_lToolbarTop>(), 0, -10},
      {"MaxAddrLen missing becomes 50", "MaxAddrLen", std::nullopt, field<&SettingsState::prop_delLongerThen>(), 0, 50},
      {"MaxAddrLen 20 becomes 50", "MaxAddrLen", sz("20"), field<&SettingsState::prop_delLongerThen>(), 0, 50},
      {"MaxAddrLen 21 stays", "MaxAddrLen", sz("21"), field<&SettingsState::prop_delLongerThen>(), 0, 21},
      {"MaxAddrLen too big keeps, then clamps", "MaxAddrLen", sz("256"), field<&SettingsState::prop_delLongerThen>(), 30, 30},
      // Held mail of 0 days would be purged at the next shut-down.
      {"QuarantineExpIN missing, 0 becomes 3", "QuarantineExpIN", std::nullopt,
       field<&SettingsState::prop_QuarantineExpiresInDays>(), 0, 3},
      {"QuarantineExpIN 0 becomes 3", "QuarantineExpIN", sz("0"), field<&SettingsState::prop_QuarantineExpiresInDays>(), 9, 3},
      {"QuarantineExpIN missing keeps", "QuarantineExpIN", std::nullopt,
       field<&SettingsState::prop_QuarantineExpiresInDays>(), 9, 9},
      {"QuarantineExpIN 3", "QuarantineExpIN", sz("3"), field<&SettingsState::prop_QuarantineExpiresInDays>(), 0, 3},
      {"QuarantineExpIN above 255 keeps", "QuarantineExpIN", sz("256"),
       field<&SettingsState::prop_QuarantineExpiresInDays>(), 9, 9},
      {"QuarantineExpIN negative keeps", "QuarantineExpIN", sz("-1"),
       field<&SettingsState::prop_QuarantineExpiresInDays>(), 9, 9},
      {"NoSignature as a new key holds it", "NoSignature", dword(0), field<&SettingsState::prop_noSignature>(), 1, 0},
      {"NoSignature as saved", "NoSignature", sz("1"), field<&SettingsState::prop_noSignature>(), 0, 1},
      {"NoSignature empty text keeps", "NoSignature", sz(""), field<&SettingsState::prop_noSignature>(), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty hive and fresh settings, so nothing carries over from the
    // case before.
    hive->hive() = Hive{};
    // Without the key, the load would take the missing-key path, with a box and the defaults.
    put("Codeword", sz("x"));  // the key exists
    if (c.value) put(c.name, *c.value);
    settings = SettingsState{};
    c.property.set(settings, c.before);
    store.qregLoadValues(settings);
    EXPECT_EQ(c.property.get(settings), c.want);
  }
}

// Text settings: a DWORD converts to its text, a missing HelpFILE clears the old value, while an
// empty WebHost and a missing UpdateCredential keep their defaults.
TEST_F(RegistryTest, TextSettingsLoadAsText) {
  put("DatabaseFILE", sz("/home/me/tollgate.db"));
  put("Codeword", dword(42));
  put("WebHost", sz(""));
  put("Transport", sz("smtps://mail.example.org"));
  settings.prop_HelpfilePath = "old";
  store.qregLoadValues(settings);
  EXPECT_EQ(settings.prop_DatabasePath, "/home/me/tollgate.db");
  EXPECT_EQ(settings.prop_HelpfilePath, "");  // missing reads as empty
  EXPECT_EQ(settings.prop_Codeword, "42");
  EXPECT_EQ(settings.prop_WebHost, SettingsState{}.prop_WebHost);  // empty keeps the default
  EXPECT_EQ(settings.prop_UpdateCredential, "DGEY_MSPPVW4");        // missing keeps the default
  EXPECT_EQ(settings.prop_Transport, "smtps://mail.example.org");

  // Replies are compared upper-cased: a codeword typed in lower case must
  // match them too.
  put("Codeword", sz("blue42"));
  store.qregLoadValues(settings);
  EXPECT_EQ(settings.prop_Codeword, "BLUE42");
}

// With no key at all, the load shows one box, then makes the key and writes the defaults listed
// below. Numbers are written as DWORD, except QuarantineExpIN and MaxAddrLen, which are written as
// text.
TEST_F(RegistryTest, AMissingKeyIsCreatedWithTheDefaults) {
  ui->expectBox(answer::kOk, "Registry key not found. Please reinstall");
  store.qregLoadValues(settings);

  ASSERT_EQ(ui->boxes().size(), 1u);
  EXPECT_EQ(ui->boxes()[0].text, "Registry key not found. Please reinstall");
  EXPECT_EQ(ui->boxes()[0].buttons, mb::kOkOnly);
  const std::pair<const char*, HiveValue> defaults[] = {
      {"CodewordFILE", sz("")},    {"Codeword", sz("PUT_CODEWORDS")},
      {"AutoApprove", dword(0)},
      {"TGateOn", dword(1)},       {"DeleteTFN", dword(1)},
      {"DeleteTFE", dword(1)},     {"DeleteEXP", dword(1)},
      {"ApproveAllOnSend", dword(1)}, {"CodewordAsPicture", dword(0)},
      {"QuarantineExpIN", sz("3")}, {"NotifySenderWhenApproved", dword(1)},
      {"LearnMode", dword(1)},     {"AutoReply", dword(1)},
      {"ActiveLO", dword(1)},      {"ActiveHI", dword(2)},
      {"AutoChallenge", dword(0)}, {"CheckForUpdates", dword(1)},
      {"iMode", dword(0)},         {"MaxAddrLen", sz("50")},
      {"MaxAddrEnforce", dword(0)}, {"NoSignature", dword(0)},
      {"WebHost", sz(SettingsState{}.prop_WebHost)}, {"UpdateCredential", sz("DGEY_MSPPVW4")},
  };
  for (const auto& [name, want] : defaults) EXPECT_EQ(stored(name), want) << name;
  // The day the key was made: the program made it itself, so there was no
  // installation whose first run would ask about the unread mail.
  EXPECT_EQ(stored("LastRun"), sz("2026-12-12"));
  // Settings with no default are left unwritten.
  for (const char* absent : {"DatabaseFILE", "HelpFILE", "tbP", "tbIdx", "tbT", "tbL", "ContactsFolder", "Transport",
                             "TransportUser", "TransportPasswordFile", "TransportPasswordCommand", "SenderAddress"})
    EXPECT_FALSE(stored(absent)) << absent;

  // The settings then hold the defaults just written, as if read back.
  EXPECT_EQ(settings.prop_TollgateOn, 1);
  EXPECT_EQ(settings.prop_Codeword, "PUT_CODEWORDS");
  EXPECT_EQ(settings.prop_LastRun, "2026-12-12");
  EXPECT_EQ(settings.prop_QuarantineExpiresInDays, 3);
  EXPECT_EQ(settings.prop_delLongerThen, 50);
  EXPECT_EQ(settings.prop_ActiveHI, 2);
}

// Both boxes are expected; the second says the key could not be made. Nothing is written, and the
// settings stay empty except the two values the load raises from 0: MaxAddrLen to 50 and the
// quarantine days to 3.
TEST_F(RegistryTest, AKeyThatCannotBeCreatedLoadsEmptySettings) {
  hive->failNext(RegOperation::Create, reg::kAccessDenied, 1, "Cannot create the settings folder /x: Permission denied");
  ui->expectBox(answer::kOk, "Registry key not found. Please reinstall");
  ui->expectBox(answer::kOk);
  ::testing::internal::CaptureStderr();
  store.qregLoadValues(settings);
  const std::string logged = ::testing::internal::GetCapturedStderr();

  // The box keeps the system's words; the cause goes to the log.
  EXPECT_EQ(ui->boxes().at(1).text, "Can't create Tollgate registry key");
  EXPECT_NE(logged.find("Can't create Tollgate registry key: Cannot create the settings folder /x: Permission denied"),
            std::string::npos)
      << logged;
  SettingsState want;
  want.prop_delLongerThen = 50;
  want.prop_QuarantineExpiresInDays = 3;
  EXPECT_EQ(settings, want);
  EXPECT_TRUE(hive->hive().keys().empty());
}

// One open failure: the status injected, the text the store gives with it (empty for none), and
// the box text wanted.
struct OpenFailureCase {
  RegStatus status;
  const char* storeMessage;
  const char* wantText;
};

TEST_F(RegistryTest, AKeyThatCannotBeOpenedIsReportedAndNothingLoads) {
  // Where the store's message is itself the box text, as for a damaged settings file, it is shown
  // whole.
  const OpenFailureCase cases[] = {
      {reg::kPathNotFound, "", "Can't open the registry key"},
      {reg::kTooManyOpenFiles, "", "Can't read the registry key"},
      {reg::kPathNotFound, "Cannot read the settings folder /h: Not a directory", "Can't open the registry key"},
      {reg::kInvalidHandle, "", "out of Memory"},
      {reg::kNotEnoughMemory, "", "Access Denied"},
      {reg::kNotEnoughMemory, "Cannot read the settings file /h/registry.reg: Out of memory", "Access Denied"},
      {reg::kInvalidParameter, "", "Invalid parameter"},
      {reg::kCorruptHive, "The settings file /h/registry.reg is damaged at line 3: not a value",
       "The settings file /h/registry.reg is damaged at line 3: not a value"},
      {reg::kIoFailed, "", "Can't open the registry key (error 1016)"},
  };
  // Put once; every failing load in the loop must leave these two values as they are.
  put("TGateOn", dword(1));
  put("Codeword", sz("secret"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantText);
    // Boxes from the previous case are dropped, so index 0 is this case's box.
    ui->clear();
    hive->failNext(RegOperation::Open, c.status, 1, c.storeMessage);
    ui->expectBox(answer::kOk);
    settings = SettingsState{};
    ::testing::internal::CaptureStderr();
    store.qregLoadValues(settings);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(ui->boxes().size(), 1u);
    EXPECT_EQ(ui->boxes()[0].text, c.wantText);
    // What the store knows of the cause is kept, in the box or in the log.
    if (*c.storeMessage && c.wantText != std::string(c.storeMessage)) {
      EXPECT_NE(logged.find(std::string(c.wantText) + ": " + c.storeMessage), std::string::npos) << logged;
    }
    EXPECT_EQ(ui->boxes()[0].buttons, mb::kOkOnly);
    EXPECT_EQ(settings, SettingsState{});
    // What a failed load left is no one's settings: saving it would write
    // zeros over the user's and turn screening off.
    settings.prop_Codeword = "SHOULD NOT BE WRITTEN";
    // A save after the failed load must write nothing: Codeword and TGateOn keep their values and
    // DeleteTFN stays absent.
    store.regSaveValues(settings, false);
    EXPECT_EQ(stored("Codeword"), sz("secret"));
    EXPECT_EQ(stored("TGateOn"), dword(1));
    EXPECT_FALSE(stored("DeleteTFN"));
  }
}

// Status 5 when the key is opened with full rights stops nothing: no box,
// and the values are read as usual; the log keeps what the store said.
TEST_F(RegistryTest, AKeyRefusingFullAccessStillLoadsWithoutABox) {
  // The codeword reads back upper-cased, as any load leaves it, which shows the values were read.
  put("TGateOn", dword(1));
  put("Codeword", sz("secret"));
  hive->failNext(RegOperation::Open, reg::kAccessDenied, 1, "Cannot open /h/registry.reg with full rights");
  ::testing::internal::CaptureStderr();
  store.qregLoadValues(settings);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ui->boxes().empty()) << ui->boxes()[0].text;
  EXPECT_EQ(settings.prop_TollgateOn, 1);
  EXPECT_EQ(settings.prop_Codeword, "SECRET");
  EXPECT_NE(logged.find("status 5"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Cannot open /h/registry.reg with full rights"), std::string::npos) << logged;
}

// Numbers go out as DWORD, -10 as its 32-bit pattern 0xFFFFFFF6. QuarantineExpIN, MaxAddrLen and
// NoSignature go out as text, NoSignature even over a DWORD already stored. DatabaseFILE keeps the
// installed path though the settings name another, and CodewordFILE, LastRun and the other
// settings left empty are not written.
TEST_F(RegistryTest, SavingWritesTheCurrentValuesWithTheirTypes) {
  put("Codeword", sz("kept"));
  put("DatabaseFILE", sz("/installed/tollgate.db"));
  put("NoSignature", dword(0));
  settings.prop_TollgateOn = 1;
  settings.prop_lToolbarTop = -10;
  settings.prop_QuarantineExpiresInDays = 7;
  settings.prop_delLongerThen = 60;
  settings.prop_noSignature = 1;
  settings.prop_DatabasePath = "/elsewhere.db";
  settings.prop_Transport = "/usr/sbin/sendmail";
  store.regSaveValues(settings, false);

  EXPECT_EQ(stored("TGateOn"), dword(1));
  EXPECT_EQ(stored("tbT"), dword(0xFFFFFFF6u));
  EXPECT_EQ(stored("QuarantineExpIN"), sz("7"));
  EXPECT_EQ(stored("MaxAddrLen"), sz("60"));
  EXPECT_EQ(stored("NoSignature"), sz("1"));
  EXPECT_EQ(stored("Transport"), sz("/usr/sbin/sendmail"));
  EXPECT_EQ(stored("Codeword"), sz("kept"));  // an empty codeword is not written
  EXPECT_EQ(stored("DatabaseFILE"), sz("/installed/tollgate.db"));
  for (const char* absent : {"CodewordFILE", "LastRun", "HelpFILE", "SenderAddress", "TransportUser"})
    EXPECT_FALSE(stored(absent)) << absent;
}

// Every field is set away from its default and must load back equal. The codeword is upper case
// already, since a load upper-cases it, and its quotes and backslash must survive. DatabaseFILE
// and HelpFILE are put in the hive directly, as the save test shows DatabaseFILE is not written
// from the settings.
TEST_F(RegistryTest, WhatIsSavedLoadsBackUnchanged) {
  put("DatabaseFILE", sz("/db"));
  put("HelpFILE", sz("/help"));
  SettingsState saved;
  saved.prop_AutoApprovePrescreened = 1;
  saved.prop_TollgateOn = 1;
  saved.prop_DeleteIfToOrFromEmpty = 1;
  saved.prop_DeleteIfToAndFromEqual = 1;
  saved.prop_DeleteExpiredEmailOnExit = 1;
  saved.prop_ApproveRecepientsOnSend = 1;
  saved.prop_SubmitCodewordAsPicture = 1;
  saved.prop_NotifySenderWhenApproved = 1;
  saved.prop_DatabasePath = "/db";
  saved.prop_HelpfilePath = "/help";
  saved.prop_LearnMode = 1;
  saved.prop_CheckForUpdates = 1;
  saved.prop_AutoReply = 1;
  saved.prop_ActiveLO = 3;
  saved.prop_ActiveHI = 4;
  saved.prop_AutoChallenge = 5;
  saved.prop_lToolbarPosition = 6;
  saved.prop_lToolbarIndex = 7;
  saved.prop_lToolbarTop = -8;
  saved.prop_lToolbarLeft = 9;
  saved.prop_Codeword = "A \"QUOTED\" \\ WORD";
  saved.prop_CodewordFile = "/pictures/codeword.png";
  saved.prop_LastRun = "2026-12-01";
  saved.prop_runPostRules = 1;
  saved.prop_QuarantineExpiresInDays = 14;
  saved.prop_noSignature = 1;
  saved.prop_delLongerThen = 80;
  saved.prop_delLonger = 1;
  saved.prop_WebHost = "www.example.org";
  saved.prop_UpdateCredential = "user";
  saved.prop_ContactsFolder = "/contacts";
  saved.prop_Transport = "smtp://127.0.0.1:2525";
  saved.prop_TransportUser = "me";
  saved.prop_TransportPasswordFile = "/secret";
  saved.prop_TransportPasswordCommand = "pass show mail";
  saved.prop_SenderAddress = "me@example.org";
  saved.prop_OwnAddresses = "me@old.example, Me <me@work.example>";
  store.regSaveValues(saved, false);

  store.qregLoadValues(settings);
  EXPECT_EQ(settings, saved);
}

// A new key holds NoSignature as DWORD 0; once saved it is the text "1", and both forms load.
TEST_F(RegistryTest, NoSignatureIsANumberInANewKeyAndTextOnceSaved) {
  ui->expectBox(answer::kOk, "Registry key not found");
  store.qregLoadValues(settings);
  EXPECT_EQ(stored("NoSignature"), dword(0));
  EXPECT_EQ(settings.prop_noSignature, 0);

  settings.prop_noSignature = 1;
  store.regSaveValues(settings, false);
  EXPECT_EQ(stored("NoSignature"), sz("1"));
  SettingsState again;
  store.qregLoadValues(again);
  EXPECT_EQ(again.prop_noSignature, 1);
}

// Only the first write fails: AutoApprove keeps its stored 1 though the settings hold 0, and later
// values such as TGateOn and NoSignature are still written.
TEST_F(RegistryTest, AFailingWriteIsSkippedAndTheOthersAreWritten) {
  put("AutoApprove", dword(1));
  settings.prop_TollgateOn = 1;
  hive->failNext(RegOperation::Set, reg::kDiskFull);  // AutoApprove, the first write
  store.regSaveValues(settings, false);
  EXPECT_EQ(stored("AutoApprove"), dword(1));
  EXPECT_EQ(stored("TGateOn"), dword(1));
  EXPECT_EQ(stored("NoSignature"), sz("0"));
}

// OutlookMailMode reads MailSupport under the Setup key: a missing key or value and 0 give 0; 1,
// as DWORD or text, gives 1; other values such as 5 or "corporate" give 2.
TEST_F(RegistryTest, OutlookMailModeReadsMailSupport) {
  const std::string setup = "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\9.0\\Outlook\\Setup";
  const std::pair<std::optional<HiveValue>, std::int16_t> cases[] = {
      {std::nullopt, 0}, {dword(0), 0}, {dword(1), 1}, {dword(5), 2}, {sz("1"), 1}, {sz("corporate"), 2},
  };
  EXPECT_EQ(store.OutlookMailMode(), 0);  // no key at all
  for (const auto& [value, want] : cases) {
    // The hive is emptied before each case so a value from the last case cannot leak in.
    hive->hive() = Hive{};
    hive->hive().createKey(setup);
    if (value) hive->hive().setValue(setup, "MailSupport", *value);
    EXPECT_EQ(store.OutlookMailMode(), want);
  }
}

// Only text and DWORD values are handled. Another type reads as -1 with the Variant left empty,
// and cannot be set. A text without its zero reads as empty, and a missing value gives
// kFileNotFound. A DWORD from non-numeric text is refused with kInvalidParameter, and nothing is
// written.
TEST_F(RegistryTest, ValuesOfOtherTypesAreNeitherReadNorWritten) {
  put("Blob", HiveValue{3, "\x01\x02"});
  put("Bare", HiveValue{reg::kSz, ""});  // a string stored without its terminating zero
  // Opened here rather than by Registry; it must be closed by the end of the test, or TearDown's
  // handle check fails.
  ScopedKey key(*hive);
  ASSERT_EQ(key.open(HKEY_CURRENT_USER, "Software\\Tollgate\\Settings", reg::kQueryValue | reg::kSetValue), 0);

  Variant value;
  EXPECT_EQ(store.QueryValueEx(key.get(), "Blob", value), -1);
  EXPECT_TRUE(value.isEmpty());
  EXPECT_EQ(store.QueryValueEx(key.get(), "Bare", value), 0);
  EXPECT_EQ(value, Variant(""));
  EXPECT_EQ(store.QueryValueEx(key.get(), "Missing", value), reg::kFileNotFound);
  EXPECT_EQ(store.SetValueEx(key.get(), "Blob", 3, Variant("x")), reg::kInvalidParameter);
  EXPECT_EQ(store.SetValueEx(key.get(), "N", reg::kDword, Variant("many")), reg::kInvalidParameter);
  EXPECT_EQ(stored("Blob"), (HiveValue{3, "\x01\x02"}));
  EXPECT_FALSE(stored("N"));
}

// The README's settings list is the table's rows that have a meaning, one
// line each in table order; on a mismatch the message shows the lines to paste.
TEST(SettingsTable, TheReadmeListsEverySettingWithAMeaning) {
  // TOLLGATE_README names the file; a missing file stops the test here.
  std::ifstream readme(TOLLGATE_README);
  ASSERT_TRUE(readme) << TOLLGATE_README;
  std::string line, listed;
  bool inTable = false;
  // Collects the lines after the header row up to the first blank line, skipping the separator
  // row.
  while (std::getline(readme, line)) {
    if (line == "| Setting | Meaning |") inTable = true;
    else if (inTable && line.empty()) break;
    else if (inTable && line != "|---|---|") listed += line + "\n";
  }
  std::string want;
  // Rows with a null meaning are left out of the expected list.
  for (const SettingRow& row : kSettings)
    if (row.meaning) want += std::string("| `") + row.name + "` | " + row.meaning + " |\n";
  EXPECT_EQ(listed, want);
}

TEST(SettingsTable, NamesAreUniqueAndFoundWhateverTheirCase) {
  std::set<std::string> names;
  for (const SettingRow& row : kSettings) {
    // Names must be unique once upper-cased, and findSetting, given the upper-cased name, must
    // return that very row.
    EXPECT_TRUE(names.insert(toUpperAscii(row.name)).second) << row.name;
    EXPECT_EQ(findSetting(toUpperAscii(row.name)), &row) << row.name;
  }
  EXPECT_EQ(findSetting("NoSuchSetting"), nullptr);
}

TEST(RegistryWithoutHive, RaisesObjectNotSet) {
  // An Environment with no registry set: loading must raise kObjectNotSet, which errorOf catches,
  // rather than read anything.
  Registry store{Environment{}};
  SettingsState settings;
  EXPECT_EQ(errorOf([&] { store.qregLoadValues(settings); }).number(), errors::kObjectNotSet);
}

}  // namespace
}  // namespace tollgate
