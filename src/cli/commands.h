// The commands of the `tollgate` program. Each takes its own arguments
// (after the command name), does its work and returns the exit code: 0 on
// success. Failures and usage errors throw HostError (host/paths.h) with the line
// for standard error; main turns them into exit codes 1 and 2.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <cstdio>

#include "addin/tollgate_main.h"
#include "challenge/learn_sent.h"
#include "cli/arguments.h"
#include "host/paths.h"

namespace tollgate::cli {

// install: settings key, database, registration, Maildir; never overwrites.
int installCommand(Arguments& args);
// uninstall: removes the add-in registration only.
int uninstallCommand(Arguments& args);
// run [--once]: the host, until SIGINT or SIGTERM.
int runCommand(Arguments& args);
// list [FOLDER] [--json]: reads only.
int listCommand(Arguments& args);
// why [--folder FOLDER] ID: the reason of the message's stamp, in words. Reads only.
int whyCommand(Arguments& args);
// stop: asks the running host to stop and waits for it.
int stopCommand(Arguments& args);
// status: the running host (or the mailbox without one), held mail, last scan, recent problems.
int statusCommand(Arguments& args);
// stats [--json]: per day, held, challenged, not challenged by reason,
// released, expired. Reads only.
int statsCommand(Arguments& args);
// config get NAME | config set NAME VALUE
int configCommand(Arguments& args);
// screen-backlog: screens the unread mail the first run left unscreened.
int screenBacklogCommand(Arguments& args);
// approve, ban, approve-domain, ban-domain, challenge: `command` names which.
int toolbarCommand(const std::string& command, Arguments& args);
// sendmail [-t] [-i | -oi] [-f ADDR] [RECIPIENT...]: takes its words as sendmail
// does (exit 64 for an option it does not take), not as Arguments.
int sendmailCommand(std::vector<std::string> args);
// import-contacts [DIR]
int importContactsCommand(Arguments& args);
// setup: the guided set-up, on a terminal or from flags.
int setupCommand(Arguments& args);
// learn-sent [--days N] [--dry-run]: approves the recipients of the mail in Sent.
int learnSentCommand(Arguments& args);
// demo: a sample mailbox screened end to end.
int demoCommand(Arguments& args);

// What install does, for `paths` (the demo installs into its own folder).
// `created` hears of each thing made ("contacts database /home/...");
// `settings` (NAME=VALUE) are set as `config set` would, before the mailbox
// is made.
using Report = std::function<void(const std::string&)>;
void install(const host::Paths& paths, const Report& created, const std::vector<std::string>& settings = {});
// serve DATABASE-URL: the worker that leases accounts, and the accounts table's commands.
int serveCommand(Arguments& args);

// What learn-sent does, for the mailbox of `paths` (the Store setting or
// the Maildir): learnSent (challenge/learn_sent.h) over its Sent folder,
// without a host. Fails (HostError) like the other commands for a missing
// settings key, database or mailbox, and when there is no Sent folder.
LearnSentResult learnSentOn(const host::Paths& paths, const LearnSentOptions& options);
// Its report: the messages read, a line per address skipped as automated
// (with how many messages named it) or as your own, and how many were
// approved ("would approve" for a dry run).
void printLearnSentResult(std::FILE* out, const LearnSentResult& result, const LearnSentOptions& options);

// What a run would do to each unread Inbox message of `paths`' mailbox, and
// why: the add-in's own decision with its effects only noted, without its
// start-up or shut-down (both write). Changes nothing and takes no lock.
using UnreadPreview = std::function<void(const CMailItem&, const DryRunEffects&)>;
void previewUnreadMail(const host::Paths& paths, const UnreadPreview& report);

}  // namespace tollgate::cli
