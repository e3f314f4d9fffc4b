// What the toolbar commands on the selected messages share. The commands
// themselves are members of TollgateMain, with their contracts in
// addin/tollgate_main.h (commands/ files).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/mail.h"

namespace tollgate {

class CMailItem;
class TollgateMain;

// Status texts the commands stamp into "TG Action".
inline constexpr const char* kStatusUserApproved = "u approved";
inline constexpr const char* kStatusUserBanned = "u banned";
inline constexpr const char* kStatusUserBannedDomain = "u banned domain";
inline constexpr const char* kStatusNoSmtpRecipients = "no SMTP recipients";
inline constexpr const char* kStatusUserReleased = "u released";
inline constexpr const char* kStatusUserDeleted = "u deleted";

// The folder the application's active explorer shows; null without an
// explorer. Platform errors of the calls reach the caller.
std::shared_ptr<platform::MailFolder> shownFolder(TollgateMain& main);

// True when shownFolder is one of `folders` (compared by EntryID; empty
// entries never match). Platform errors of the calls reach the caller.
bool currentFolderIsOneOf(TollgateMain& main, std::initializer_list<std::shared_ptr<platform::MailFolder>> folders);

// True when the message names a sender whose address entry is of type "SMTP".
bool hasSmtpSender(const CMailItem& item);

// The marks of mail brought back from the quarantine: unread, kept out of
// ageing, expiring 3660 days from now. Platform errors reach the caller.
void applyReleaseMarks(TollgateMain& main, const CMailItem& item);

// Brings an approved sender's message and the rest of their held mail back
// to the Inbox ("u approved"); the sender may be told. Skips failing steps.
void releaseApproved(TollgateMain& main, const CMailItem& item);

// The sender address as the lists key it: upper-cased, spaces trimmed.
std::string senderKey(const CMailItem& item);

// The notice for a message whose sender is not an SMTP sender:
// "<sender name> - Unsupported email type".
void showUnsupportedEmailType(TollgateMain& main, const CMailItem& item);

}  // namespace tollgate
