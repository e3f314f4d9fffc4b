// Why a message is where it is, in the words a person reading it wants:
// "none" is "held, not challenged", "u approved" is "approved by you".
// Stamps that are words already ("held, not challenged: list mail") stay
// as they are.
//
// The screening keeps, beside each "TG Action" stamp, a "TG Reason" naming
// the rule and what matched ("banned word 'pills' in the body"). Mail
// stamped before reasons were kept, and stamps given without one, are told
// from the stamp alone:
//
//   decisionReason("approved", "");   // "passed: approved sender"
//   decisionReason("approved", "approved: you wrote to ann@example.org on 2026-11-02");
#pragma once

#include <optional>
#include <string>

#include "platform/mail.h"

namespace tollgate {

// Status texts the commands stamp into "TG Action".
inline constexpr const char* kStatusUserApproved = "u approved";
inline constexpr const char* kStatusUserBanned = "u banned";
inline constexpr const char* kStatusUserBannedDomain = "u banned domain";
inline constexpr const char* kStatusNoSmtpRecipients = "no SMTP recipients";
inline constexpr const char* kStatusUserReleased = "u released";
inline constexpr const char* kStatusUserDeleted = "u deleted";

// "TG Action" of a digest in the Inbox: the Inbox scan leaves it alone.
inline constexpr const char* kDigestStatus = "pending digest";

// The user property holding the reason beside the stamp.
inline constexpr const char* kReasonProperty = "TG Reason";

std::string stampInWords(const std::string& stamp);

// The stored reason when there is one, else the stamp in words.
std::string decisionReason(const std::string& stamp, const std::string& storedReason);

// The reason of `mail`'s stamp; nothing when it has no stamp (or the stamp
// cannot be read: the failure is logged).
std::optional<std::string> decisionReasonOf(platform::MailItem& mail);

}  // namespace tollgate
