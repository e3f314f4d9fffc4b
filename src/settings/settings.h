// The user's settings as properties of the main object, with the types they
// are held in. `Registry` (registry.h) moves them between the settings key
// and these fields.
#pragma once

#include <cstdint>
#include <string>

#include "addin/product.h"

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
  std::uint8_t prop_AutoApprovePrescreened = 0;     // AutoApprove
  std::uint8_t prop_TollgateOn = 0;                 // TGateOn
  std::uint8_t prop_DeleteIfToOrFromEmpty = 0;      // DeleteTFN
  std::uint8_t prop_DeleteIfToAndFromEqual = 0;     // DeleteTFE
  std::uint8_t prop_DeleteExpiredEmailOnExit = 0;   // DeleteEXP
  std::uint8_t prop_ApproveRecepientsOnSend = 0;    // ApproveAllOnSend
  std::uint8_t prop_SubmitCodewordAsPicture = 0;    // CodewordAsPicture
  std::uint8_t prop_NotifySenderWhenApproved = 0;   // NotifySenderWhenApproved
  std::string prop_DatabasePath;                    // DatabaseFILE
  std::string prop_HelpfilePath;                    // HelpFILE
  std::uint8_t prop_LearnMode = 0;                  // LearnMode
  std::uint8_t prop_CheckForUpdates = 0;            // CheckForUpdates
  std::uint8_t prop_AutoReply = 0;                  // AutoReply
  std::int16_t prop_ActiveLO = 0;                   // ActiveLO
  std::int16_t prop_ActiveHI = 0;                   // ActiveHI
  std::int16_t prop_AutoChallenge = 0;              // AutoChallenge
  std::int32_t prop_lToolbarPosition = 0;           // tbP
  std::int32_t prop_lToolbarIndex = 0;              // tbIdx
  std::int32_t prop_lToolbarTop = 0;                // tbT
  std::int32_t prop_lToolbarLeft = 0;               // tbL
  std::string prop_Codeword;                        // Codeword
  std::string prop_CodewordFile;                    // CodewordFILE
  std::string prop_LastRun;                         // LastRun, ISO date text
  std::uint8_t prop_runPostRules = 0;               // iMode
  std::int16_t prop_QuarantineExpiresInDays = 0;    // QuarantineExpIN
  std::uint8_t prop_noSignature = 0;                // NoSignature
  std::uint8_t prop_delLongerThen = 0;              // MaxAddrLen
  std::uint8_t prop_delLonger = 0;                  // MaxAddrEnforce
  // The product's web site (host name, no scheme) that the banner stamp's
  // links point to.
  std::string prop_WebHost = product::kWebHost;

  // More settings of our own, text values in the same key; `Registry` reads
  // them as text and saves each only when it is not empty. WebHost and
  // UpdateCredential are written with the defaults of a new key, and a key
  // holding no value or an empty one for them leaves their defaults here.
  std::string prop_UpdateCredential = kDefaultUpdateCredential;  // UpdateCredential: user name and password
                                                    // of the update request when the server or a proxy asks
  std::string prop_ContactsFolder;                  // ContactsFolder: the vCard folder; empty means
                                                    // $XDG_DATA_HOME/tollgate/contacts
  std::string prop_Transport;                       // Transport: smtp://host[:port] or smtps://..., or the path of a
                                                    // sendmail program; empty means the store's own default
  std::string prop_TransportUser;                   // TransportUser: the SMTP user name
  std::string prop_TransportPasswordFile;           // TransportPasswordFile: a file whose first line is the password
  std::string prop_TransportPasswordCommand;        // TransportPasswordCommand: a program, run without a shell,
                                                    // whose first output line is the password
  std::string prop_SenderAddress;                   // SenderAddress: the From address of mail Tollgate sends

  // Guards against answering mail that no person sent (loops, backscatter).
  // On by default: a key without the value keeps the default here, so an
  // existing installation gets them too.
  std::uint8_t prop_GuardAutomated = 1;             // GuardAutomated: no challenge or notice to automated mail
  std::int32_t prop_ChallengeIntervalHours = 24;    // ChallengeIntervalHours: one challenge per sender per
                                                    // this many hours (0: every held message)
  std::uint8_t prop_ReplyHeaders = 1;               // ReplyHeaders: Auto-Submitted, In-Reply-To, References
                                                    // on challenges and notices
  std::uint8_t prop_BounceKeys = 1;                 // BounceKeys: keyed Message-ID on challenges; only bounces
                                                    // carrying it junk held mail; delivery reports handled
  // Opt-in: off (0 or empty) by default.
  std::int32_t prop_MaxChallengesPerHour = 0;       // MaxChallengesPerHour
  std::string prop_SpamHeader;                      // SpamHeader: an upstream filter's header, e.g. X-Spam-Flag
  std::string prop_SpamThreshold = "5";             // SpamThreshold: a score at or above it marks spam
  std::uint8_t prop_SpamAction = 0;                 // SpamAction: 0 hold without a challenge, 1 delete
  std::string prop_TrustedAuthServId;               // TrustedAuthServId: authserv-id of the user's own server
  std::int32_t prop_DigestHours = 0;                // DigestHours: interval of the pending digest
  std::string prop_LastDigest;                      // LastDigest: when the last digest was made (unix seconds)
  std::string prop_TokenSecret;                     // TokenSecret: key of bounce keys and release tokens;
                                                    // made at start-up when empty, never shown

  bool operator==(const SettingsState&) const = default;
};

}  // namespace tollgate
