// What the toolbar commands on the selected messages share. The commands
// themselves are members of CommandsLayer, with their contracts in
// commands/commands_layer.h.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "message/stamp_words.h"
#include "platform/log.h"
#include "platform/mail.h"

namespace tollgate {

class CMailItem;
class CommandsLayer;

// What one toolbar command did, filled as it goes (CommandsLayer::
// lastCommandOutcome, reset when a command starts), so that a host can say
// it in one line: the command line prints it, the window's status bar shows it.
struct CommandOutcome {
  std::vector<std::string> approved;  // addresses and domains ("@example.org") now on the approved list
  std::vector<std::string> banned;    // addresses and domains now on the banned list
  int released = 0;                   // messages brought back to the Inbox
  int deleted = 0;                    // messages deleted
  int challenged = 0;                 // challenges sent again
  int screened = 0;                   // messages screened as if newly arrived (Scan)
  std::vector<std::string> failures;  // what could not be done, one short text each

  // True when the command changed anything.
  bool acted() const;
  // True when it changed nothing because something failed: a host then
  // exits non-zero (a "No" to a question is no failure).
  bool failedEntirely() const { return !acted() && !failures.empty(); }
};

// The outcome in one line, its parts in a fixed order and joined by "; ",
// addresses in lower case: "approved ann@example.org; released 2 messages",
// "banned @spam.example; deleted 3 messages", "sent 1 challenge",
// "not done: Bob - unsupported email type"; "nothing changed" when the
// command did nothing and nothing failed.
std::string describeOutcome(const CommandOutcome& outcome);

// The folder the application's active explorer shows; null without an
// explorer. Platform errors of the calls reach the caller.
std::shared_ptr<platform::MailFolder> shownFolder(CommandsLayer& main);

// True when shownFolder is one of `folders` (compared by EntryID; empty
// entries never match). Platform errors of the calls reach the caller.
bool currentFolderIsOneOf(CommandsLayer& main, std::initializer_list<std::shared_ptr<platform::MailFolder>> folders);

// True when the message names a sender whose address entry is of type "SMTP".
bool hasSmtpSender(const CMailItem& item);

// The marks of mail brought back from the quarantine: unread, kept out of
// ageing, expiring 3660 days from now. Platform errors reach the caller.
void applyReleaseMarks(CommandsLayer& main, const CMailItem& item);

// Brings an approved sender's message and the rest of their held mail back
// to the Inbox ("u approved"); the sender may be told. Skips failing steps.
void releaseApproved(CommandsLayer& main, const CMailItem& item);

// The sender address as the lists key it: upper-cased, spaces trimmed.
std::string senderKey(const CMailItem& item);

// The notice for a message whose sender is not an SMTP sender:
// "<sender name> - Unsupported email type".
void showUnsupportedEmailType(CommandsLayer& main, const CMailItem& item);
// The same among the command's failures ("<sender> - unsupported email
// type", the address when the message names no sender name). Never throws.
void noteUnsupportedEmailType(CommandsLayer& main, const CMailItem& item);

// Runs `step` as platform::skipOnError does (a platform Error ends it and
// is logged), and notes that error among the command's failures. True when
// the step completed.
bool skipNotingFailure(CommandsLayer& main, const std::function<void()>& step,
                       const platform::log::SourceLocation& where = platform::log::SourceLocation::current());

}  // namespace tollgate
