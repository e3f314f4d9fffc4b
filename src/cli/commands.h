// The commands of the `tollgate` program. Each takes its own arguments
// (after the command name), does its work and returns the exit code: 0 on
// success. Failures and usage errors throw CliError (paths.h) with the line
// for standard error; main turns them into exit codes 1 and 2.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/paths.h"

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
// demo: a sample mailbox screened end to end.
int demoCommand(Arguments& args);

// What install does, for `paths` (the demo installs into its own folder).
// `created` hears of each thing made ("contacts database /home/...").
using Report = std::function<void(const std::string&)>;
void install(const Paths& paths, const Report& created);

}  // namespace tollgate::cli
