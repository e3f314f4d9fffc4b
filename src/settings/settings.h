// The user's settings: the properties of the main object that hold them
// (SettingsState), and kSettings, the one table that says for each value of
// the settings key its name, how it is stored, what a new key holds, the
// property it fills and how it loads and saves. `Registry` (registry.h)
// loads, saves and writes the defaults by walking the table; `tollgate
// config` takes names and types from it; the README's settings list is
// checked against it.
//
// Adding a setting is two lines here and one in the README:
//   1. a property in SettingsState, with its in-memory default;
//   2. a row in kSettings: {"ValueName", k...Setting, &SettingsState::prop_...,
//      new-key value or nullptr, rules, "meaning for the README"};
//   3. the row "| `ValueName` | meaning |" in the README's settings table
//      (registry_test checks the README lists exactly the rows with a meaning).
// Rows load, save and go into a new key in table order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/product.h"
#include "platform/registry_api.h"

namespace tollgate {

// The account text the update server or a proxy may ask for, formerly
// built into the update check; now the default of the setting
// UpdateCredential.
inline constexpr const char* kDefaultUpdateCredential = "DGEY_MSPPVW4";

// The settings key under HKEY_CURRENT_USER.
inline constexpr const char* kSettingsKey = "Software\\Tollgate\\Settings";

// The codeword a new settings key holds; start-up reminds the user to
// change it while it is in use.
inline constexpr const char* kDefaultCodeword = "PUT_CODEWORDS";

struct SettingsState {
  std::uint8_t prop_AutoApprovePrescreened = 0;
  std::uint8_t prop_TollgateOn = 0;
  std::uint8_t prop_DeleteIfToOrFromEmpty = 0;
  std::uint8_t prop_DeleteIfToAndFromEqual = 0;
  std::uint8_t prop_DeleteExpiredEmailOnExit = 0;
  std::uint8_t prop_ApproveRecepientsOnSend = 0;
  std::uint8_t prop_SubmitCodewordAsPicture = 0;
  std::uint8_t prop_NotifySenderWhenApproved = 0;
  std::string prop_DatabasePath;
  std::string prop_HelpfilePath;
  std::uint8_t prop_LearnMode = 0;
  std::uint8_t prop_CheckForUpdates = 0;
  std::uint8_t prop_AutoReply = 0;
  std::int16_t prop_ActiveLO = 0;
  std::int16_t prop_ActiveHI = 0;
  std::int16_t prop_AutoChallenge = 0;
  std::int32_t prop_lToolbarPosition = 0;
  std::int32_t prop_lToolbarIndex = 0;
  std::int32_t prop_lToolbarTop = 0;
  std::int32_t prop_lToolbarLeft = 0;
  std::string prop_Codeword;
  std::string prop_CodewordFile;
  std::string prop_LastRun;  // ISO date text
  std::uint8_t prop_runPostRules = 0;
  std::int16_t prop_QuarantineExpiresInDays = 0;
  std::uint8_t prop_noSignature = 0;
  std::uint8_t prop_delLongerThen = 0;
  std::uint8_t prop_delLonger = 0;

  // Settings of our own, text values in the same key.
  std::string prop_WebHost = product::kWebHost;
  std::string prop_UpdateCredential = kDefaultUpdateCredential;
  std::string prop_ContactsFolder;
  std::string prop_Transport;
  std::string prop_TransportUser;
  std::string prop_TransportPasswordFile;
  std::string prop_TransportPasswordCommand;
  std::string prop_SenderAddress;
  std::string prop_OwnAddresses;
  std::string prop_Store;
  std::string prop_StorePasswordFile;
  std::string prop_StorePasswordCommand;
  std::string prop_StoreTokenCommand;
  std::string prop_StoreCaFile;
  std::int32_t prop_MaxMessageSizeMB = 50;

  // Guards against answering mail that no person sent (loops, backscatter):
  // on by default, also for a key written before they existed.
  std::uint8_t prop_GuardAutomated = 1;
  std::int32_t prop_ChallengeIntervalHours = 24;
  std::uint8_t prop_ReplyHeaders = 1;
  std::uint8_t prop_BounceKeys = 1;
  // Opt-in checks: off (0 or empty) by default.
  std::int32_t prop_MaxChallengesPerHour = 0;
  std::string prop_SpamHeader;
  std::string prop_SpamThreshold = "5";
  std::uint8_t prop_SpamAction = 0;
  std::string prop_TrustedAuthServId;
  std::int32_t prop_DigestHours = 0;
  // A reply to mail the person sent passes: on by default.
  std::uint8_t prop_PassRepliesToSent = 1;
  // The key of bounce keys, made when first needed.
  std::string prop_TokenSecret;

  bool operator==(const SettingsState&) const = default;
};

// How a value is stored in the key and loaded from it. A load that fails
// leaves the property as it was, and loading goes on with the next row.
enum SettingKind : std::uint8_t {
  // REG_DWORD into a byte, int16 or int32: a number, or decimal text with
  // blanks around it, within the property's range; a missing value is 0.
  kNumberSetting,
  // REG_SZ decimal text 0..255 into a number property; a missing value fails.
  kNumberTextSetting,
  // REG_SZ text; a missing value is empty. Saved only when not empty, so an
  // empty text in memory never wipes out what the key holds.
  kTextSetting,
};

// Load and save rules beyond the kind, combined with |.
enum SettingRule : unsigned {
  kNoRule = 0,
  kAtMostOne = 1u << 0,          // a loaded value above 1 becomes 1
  kAddressLimit = 1u << 1,       // a loaded value below 21 becomes 50
  kEmptyKeepsDefault = 1u << 2,  // an empty or missing text keeps the property (its default)
  kNeverSaved = 1u << 3,         // written by the installer only, never by a save
  kNewKeyAsNumber = 1u << 4,     // a new key holds it as REG_DWORD; saves write text
  kUpperCase = 1u << 5,          // held and stored in upper case (the codeword: replies are compared upper-cased)
  kAtLeastOne = 1u << 6,         // a loaded 0 becomes newKey, and 0 cannot be set (0 days would purge held mail
                                 // at the next shut-down, before its sender can reply)
  kMissingKeepsDefault = 1u << 7,  // a number missing from the key keeps the property (its default)
  kSwitch = 1u << 8,               // 0 or 1; nothing else can be set (loading takes the number as it stands)
};

using SettingMember = std::variant<std::uint8_t SettingsState::*, std::int16_t SettingsState::*,
                                   std::int32_t SettingsState::*, std::string SettingsState::*>;

struct SettingRow {
  const char* name;  // the value name in the key, spelled exactly
  SettingKind kind;
  SettingMember member;
  const char* newKey;  // what a new key holds, as decimal or text; nullptr: not written
  unsigned rules;
  const char* meaning;  // for the README; nullptr for values the program keeps for itself
};

inline constexpr std::uint8_t kMinAddressLimit = 21;
inline constexpr std::uint8_t kDefaultAddressLimit = 50;

// clang-format off
inline constexpr SettingRow kSettings[] = {
    {"AutoApprove", kNumberSetting, &SettingsState::prop_AutoApprovePrescreened, "0", kSwitch,
     "1 approves a sender whose challenge reply holds the codeword and releases their mail to the Inbox; 0 releases it to "
     "Prescreened and challenges the sender again next time"},
    {"TGateOn", kNumberSetting, &SettingsState::prop_TollgateOn, "1", kAtMostOne, "1 screens mail, 0 lets everything through"},
    {"DeleteTFN", kNumberSetting, &SettingsState::prop_DeleteIfToOrFromEmpty, "1", kSwitch,
     "1 deletes new mail whose To or From is blank"},
    {"DeleteTFE", kNumberSetting, &SettingsState::prop_DeleteIfToAndFromEqual, "1", kSwitch,
     "1 deletes new mail whose To and From are equal"},
    {"DeleteEXP", kNumberSetting, &SettingsState::prop_DeleteExpiredEmailOnExit, "1", kSwitch,
     "1 deletes expired held mail when the host stops"},
    {"ApproveAllOnSend", kNumberSetting, &SettingsState::prop_ApproveRecepientsOnSend, "1", kSwitch,
     "1 approves the recipients of mail you send, with or without the banner (never your own addresses)"},
    {"CodewordAsPicture", kNumberSetting, &SettingsState::prop_SubmitCodewordAsPicture, "0", kSwitch,
     "1 sends the codeword as a picture (CodewordFILE)"},
    {"NotifySenderWhenApproved", kNumberSetting, &SettingsState::prop_NotifySenderWhenApproved, "1", kSwitch,
     "1 tells a released sender they were approved"},
    {"DatabaseFILE", kTextSetting, &SettingsState::prop_DatabasePath, nullptr, kNeverSaved,
     "the contacts database, written by `install`"},
    {"HelpFILE", kTextSetting, &SettingsState::prop_HelpfilePath, nullptr, kNeverSaved, "the help file, written by `install`"},
    {"LearnMode", kNumberSetting, &SettingsState::prop_LearnMode, "1", kSwitch, nullptr},
    {"CheckForUpdates", kNumberSetting, &SettingsState::prop_CheckForUpdates, "1", kSwitch,
     "1 asks WebHost for a newer release at start-up"},
    {"AutoReply", kNumberSetting, &SettingsState::prop_AutoReply, "1", kSwitch,
     "1 sends one hint (how to answer, with the codeword) to a challenged sender whose reply lacks the codeword"},
    {"ActiveLO", kNumberSetting, &SettingsState::prop_ActiveLO, "1", kNoRule, nullptr},
    {"ActiveHI", kNumberSetting, &SettingsState::prop_ActiveHI, "2", kNoRule, nullptr},
    {"AutoChallenge", kNumberSetting, &SettingsState::prop_AutoChallenge, "0", kNoRule,
     "1 sends challenges automatically, 0 only holds the mail"},
    {"tbP", kNumberSetting, &SettingsState::prop_lToolbarPosition, nullptr, kNoRule, nullptr},
    {"tbIdx", kNumberSetting, &SettingsState::prop_lToolbarIndex, nullptr, kNoRule, nullptr},
    {"tbT", kNumberSetting, &SettingsState::prop_lToolbarTop, nullptr, kNoRule, nullptr},
    {"tbL", kNumberSetting, &SettingsState::prop_lToolbarLeft, nullptr, kNoRule, nullptr},
    {"Codeword", kTextSetting, &SettingsState::prop_Codeword, kDefaultCodeword, kUpperCase,
     "the word a challenged sender must send back"},
    {"CodewordFILE", kTextSetting, &SettingsState::prop_CodewordFile, "", kNoRule,
     "the picture that carries the codeword"},
    // Not in the key the installer writes: the first run asks whether to
    // screen the unread mail. A key the program makes itself gets the day
    // it was made (Registry::CheckSettingsKey).
    {"LastRun", kTextSetting, &SettingsState::prop_LastRun, nullptr, kNoRule, nullptr},
    {"iMode", kNumberSetting, &SettingsState::prop_runPostRules, "0", kSwitch, nullptr},
    {"QuarantineExpIN", kNumberTextSetting, &SettingsState::prop_QuarantineExpiresInDays, "3", kAtLeastOne,
     "days held mail waits before it expires (1 or more)"},
    {"NoSignature", kNumberTextSetting, &SettingsState::prop_noSignature, "0", kNewKeyAsNumber | kSwitch,
     "1 leaves the banner out of sent mail"},
    {"MaxAddrLen", kNumberTextSetting, &SettingsState::prop_delLongerThen, "50", kAddressLimit,
     "the longest sender address MaxAddrEnforce lets through (21 or more)"},
    {"MaxAddrEnforce", kNumberSetting, &SettingsState::prop_delLonger, "0", kSwitch,
     "1 deletes new mail with a sender address longer than MaxAddrLen"},
    {"WebHost", kTextSetting, &SettingsState::prop_WebHost, product::kWebHost, kEmptyKeepsDefault,
     "the product's web host, for the update check and web links"},
    {"UpdateCredential", kTextSetting, &SettingsState::prop_UpdateCredential, kDefaultUpdateCredential,
     kEmptyKeepsDefault, "user name and password of the update request when the server or a proxy asks"},
    {"ContactsFolder", kTextSetting, &SettingsState::prop_ContactsFolder, nullptr, kNoRule,
     "the vCard folder for `import-contacts` (default `$XDG_DATA_HOME/tollgate/contacts`)"},
    {"Transport", kTextSetting, &SettingsState::prop_Transport, nullptr, kNoRule,
     "`smtp://host:port` (STARTTLS), `smtps://host:port`, or the path of a sendmail program; "
     "empty keeps mail in the Outbox"},
    {"TransportUser", kTextSetting, &SettingsState::prop_TransportUser, nullptr, kNoRule, "the SMTP user name"},
    {"TransportPasswordFile", kTextSetting, &SettingsState::prop_TransportPasswordFile, nullptr, kNoRule,
     "a mode-0600 file whose first line is the SMTP password"},
    {"TransportPasswordCommand", kTextSetting, &SettingsState::prop_TransportPasswordCommand, nullptr, kNoRule,
     "a program, run without a shell, whose first output line is the SMTP password"},
    {"SenderAddress", kTextSetting, &SettingsState::prop_SenderAddress, nullptr, kNoRule, "the From of mail Tollgate sends"},
    {"OwnAddresses", kTextSetting, &SettingsState::prop_OwnAddresses, nullptr, kNoRule,
     "your other addresses (aliases), separated by commas; like SenderAddress they are never approved (mail forged "
     "in your name would pass), nor offered for approval"},
    {"Store", kTextSetting, &SettingsState::prop_Store, nullptr, kNoRule,
     "the mailbox: `maildir:DIR` (empty: --maildir, $MAILDIR or ~/Maildir) or `imaps://user@host[:port]` "
     "(`imap://` only to this machine or with STARTTLS)"},
    {"StorePasswordFile", kTextSetting, &SettingsState::prop_StorePasswordFile, nullptr, kNoRule,
     "a mode-0600 file whose first line is the IMAP password"},
    {"StorePasswordCommand", kTextSetting, &SettingsState::prop_StorePasswordCommand, nullptr, kNoRule,
     "a program, run without a shell, whose first output line is the IMAP password"},
    {"StoreTokenCommand", kTextSetting, &SettingsState::prop_StoreTokenCommand, nullptr, kNoRule,
     "a program, run without a shell, whose first output line is an OAuth access token (XOAUTH2)"},
    {"StoreCaFile", kTextSetting, &SettingsState::prop_StoreCaFile, nullptr, kNoRule,
     "extra trusted certificates (PEM) for the IMAP server, e.g. its pinned self-signed one"},
    {"MaxMessageSizeMB", kNumberSetting, &SettingsState::prop_MaxMessageSizeMB, "50", kMissingKeepsDefault | kAtLeastOne,
     "the largest message, in MB, read from the IMAP server (copied or sent from the Outbox); a server that sends "
     "more, or more than the 10 MB screened of a message, is cut off and the message left unscreened with a warning"},
    {"GuardAutomated", kNumberSetting, &SettingsState::prop_GuardAutomated, "1", kMissingKeepsDefault | kSwitch,
     "1 never challenges or notifies mail no person sent (Auto-Submitted other than no, our TG_CHALLENGE header, "
     "Precedence bulk/junk/list, List-Id or List-Unsubscribe, Return-Path <>, MAILER-DAEMON or postmaster): "
     "it is held, stamped \"held, not challenged: \" and the reason"},
    {"ChallengeIntervalHours", kNumberSetting, &SettingsState::prop_ChallengeIntervalHours, "24", kMissingKeepsDefault,
     "at most one challenge per sender in this many hours; further mail is held stamped \"none\" (0: no limit)"},
    {"ReplyHeaders", kNumberSetting, &SettingsState::prop_ReplyHeaders, "1", kMissingKeepsDefault | kSwitch,
     "1 puts Auto-Submitted: auto-replied, In-Reply-To and References on challenges and notices"},
    {"BounceKeys", kNumberSetting, &SettingsState::prop_BounceKeys, "1", kMissingKeepsDefault | kSwitch,
     "1 gives challenges a keyed Message-ID: only a bounce returning it (or our challenge header) junks held mail, "
     "and delivery reports about challenges are handled too; 0: any notice or delivery report from a mail daemon naming a "
     "pending sender does"},
    {"MaxChallengesPerHour", kNumberSetting, &SettingsState::prop_MaxChallengesPerHour, "0", kMissingKeepsDefault,
     "the most challenges sent in any hour; past it mail is held stamped \"held, not challenged: rate cap\" (0: no cap)"},
    {"SpamHeader", kTextSetting, &SettingsState::prop_SpamHeader, nullptr, kNoRule,
     "an upstream filter's header (X-Spam-Flag, X-Spam-Score): YES or a score at or above SpamThreshold holds "
     "the mail without a challenge (empty: off)"},
    {"SpamThreshold", kTextSetting, &SettingsState::prop_SpamThreshold, "5", kEmptyKeepsDefault,
     "the score at which SpamHeader marks spam"},
    {"SpamAction", kNumberSetting, &SettingsState::prop_SpamAction, "0", kMissingKeepsDefault | kSwitch,
     "0 holds marked spam without a challenge, 1 deletes it"},
    {"TrustedAuthServId", kTextSetting, &SettingsState::prop_TrustedAuthServId, nullptr, kNoRule,
     "the authserv-id of your own receiving server: approved senders then pass only when its topmost "
     "Authentication-Results shows dmarc=pass or an aligned dkim or spf pass (or the mail came through an approved "
     "list), else \"held: unauthenticated approved sender\"; strangers with dmarc=fail, or spf=fail without "
     "dkim=pass, are held without a challenge (empty: off)"},
    {"DigestHours", kNumberSetting, &SettingsState::prop_DigestHours, "0", kMissingKeepsDefault,
     "every this many hours, when mail was held since the last one, a plain-text digest of the held mail (expiring "
     "first) goes into the Inbox, with mailto: links that release a message or release or delete all it lists; "
     "needs SenderAddress (0: off)"},
    {"PassRepliesToSent", kNumberSetting, &SettingsState::prop_PassRepliesToSent, "1", kMissingKeepsDefault | kSwitch,
     "1 lets a stranger's reply to mail you sent in the last 180 days pass and approves its sender: it must name your "
     "message in In-Reply-To or References and come from the domain of one of its recipients; stamped \"reply to "
     "sent\" (banned senders and words and the guards against automated mail still come first)"},
    {"TokenSecret", kTextSetting, &SettingsState::prop_TokenSecret, nullptr, kNoRule, nullptr},
};
// clang-format on

// The row named `name` (letter case ignored), or nullptr.
const SettingRow* findSetting(const std::string& name);

// The registry type a save writes: REG_DWORD for numbers, REG_SZ otherwise.
constexpr std::uint32_t savedType(const SettingRow& row) {
  return row.kind == kNumberSetting ? platform::reg::kDword : platform::reg::kSz;
}

// Why `value`, as a person types it, cannot be stored in the setting `row`,
// or nothing when it can: numbers are decimal digits within what the
// property holds and the row's rules allow (0 or 1 for a switch, 1 or more
// days, an address limit of 21 or more); Transport is empty, an smtp:// or
// smtps:// URL naming a host, or an absolute program path; Store is empty,
// maildir:DIR, or an imaps:// or imap:// URL naming a user and a host. The
// reason names the setting ("the setting AutoApprove is 0 or 1: \"2\" is not").
// `tollgate config set` and the options dialog both ask it.
std::optional<std::string> settingValueProblem(const SettingRow& row, const std::string& value);

}  // namespace tollgate
