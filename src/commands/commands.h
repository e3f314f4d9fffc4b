// The toolbar commands on the messages selected in the explorer. The
// commands are members of TollgateMain (addin/tollgate_main.h); their
// contracts:
//
//   GetSelectedMailItem()
//       The first selected item when the watched explorer (oActiveExplorer)
//       exists and that item is a mail message (class 43); otherwise null.
//       Never throws.
//   GetSelectedMailItems()
//       The watched explorer's selection, in selection order; nothing when no
//       explorer is watched or the selection cannot be read. Never throws.
//   oBtnApprove_Click()
//       Approves the sender of each selected message (or, for a message with
//       several SMTP recipients, the addresses picked in dlgChooseAddresses),
//       stamps it "u approved" and brings it and the sender's other held mail
//       back to the Inbox; a refused move between lists stops the selection.
//       Failing steps are skipped. Ends with rescreenQuarantine.
//   oBtnBan_Click()
//       Bans the sender of each selected message and deletes it ("u banned");
//       in the quarantine view, every message of the viewed folder with the
//       same sender display name. A platform error ends the command with the
//       trace report (reportError) and no re-screening. Nothing selected:
//       nothing happens.
//   oBtnApproveDomain_Click(), oBtnBanDomain_Click()
//       The same for the sender's whole domain ("@" + domain); Ban Domain asks
//       first, and No stops the selection. A platform error stops the
//       selection; the quarantine is re-screened in every case.
//   oBtnChallenge_Click()
//       Sends the challenge again for each selected message while Quarantined
//       is shown (learn mode off), else screens it as newly arrived; then
//       flushes the Outbox. The button is disabled meanwhile and always
//       enabled again.
//   releaseFromFolder(item, folder, status)
//       Brings every mail message of `folder` from item's sender back to the
//       Inbox with the release marks and the user property named `status`
//       set to "approved". Failing steps are skipped.
//   rescreenQuarantine()
//       Screens everything in Quarantined again (screenOnly): what passes
//       goes to the Inbox and its sender leaves pendingChallenges; the
//       senders of what stays are (again) in pendingChallenges.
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

// Takes `address` out of pendingChallenges when it is there; never throws.
void forgetPendingSender(TollgateMain& main, const std::string& address);

// The sender address as the lists key it: upper-cased, spaces trimmed.
std::string senderKey(const CMailItem& item);

// The notice for a message whose sender is not an SMTP sender:
// "<sender name> - Unsupported email type".
void showUnsupportedEmailType(TollgateMain& main, const CMailItem& item);

}  // namespace tollgate
