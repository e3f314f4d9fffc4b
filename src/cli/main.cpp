// tollgate: the host people run. It plays the mail client around the
// add-in on a real Maildir, the settings hive and the contacts database.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/reference.h"
#include "host/version.h"
#include "platform/error.h"
#include "platform/log.h"

namespace {

using namespace tollgate::cli;
using namespace tollgate::host;

using Command = CommandDoc;

// This is the one table of commands. main accepts only the names found here, and per-command
// --help prints their usage and summary. The usage text, the manual page and the bash completion
// are all written from it, and the completion's options are taken from each usage string. A new
// command needs an entry here and either a branch in dispatch or handling by toolbarCommand.
const Command kCommands[] = {
    {"setup",
     "setup [--maildir DIR | --store URL] [--address ADDR] [--own ADDR,...] [--transport URL | --transport PROGRAM] "
     "[--transport-user USER] [--transport-password-file FILE] [--codeword WORD] [--auto-challenge yes|no] "
     "[--learn-sent yes|no] [--import-contacts DIR] [--yes]",
     "The first thing to run: installs what is missing, then asks for your address and other own\n"
     "addresses, how challenges are sent (and tries it, sending nothing: the SMTP server's login or the\n"
     "sendmail program), the codeword and whether challenges go out automatically, and offers to\n"
     "approve everyone you wrote to (learn-sent; yes unless --learn-sent no) and to import contacts.\n"
     "Flags answer the questions; --yes asks nothing. None of the answers is stored unless all\n"
     "passed. Ends with what the first run will do with the unread Inbox."},
    {"install", "install [--maildir DIR | --store URL] [--setting NAME=VALUE]...",
     "Create what is missing: the settings with their defaults, the contacts database, the add-in\n"
     "registration, the Maildir and its folders. Never overwrites anything but the settings\n"
     "--setting names, which are set as `config set` sets them, before the mailbox's folders are made\n"
     "(an IMAP account's need its StorePasswordFile or StorePasswordCommand)."},
    {"uninstall", "uninstall", "Remove the add-in registration (settings, database and mail stay)."},
    {"run", "run [--maildir DIR | --store URL] [--once [--time-limit SECONDS | --dry-run]] [--yes | --no] [--verbose]",
     "Load the add-in on the mailbox (start-up, unread scan), then screen new mail as it arrives\n"
     "until SIGINT or SIGTERM or `tollgate stop`. --once stops after the start-up, and after\n"
     "--time-limit seconds (default 3600) at the latest; when it leaves mail unscreened (the limit,\n"
     "or messages the IMAP server would not hand over), it says so and exits with 75. Without a terminal,\n"
     "questions take the answer of --yes or --no (default No) and every message box is one line on\n"
     "stderr. While it runs, the commands below reach it through its control socket.\n"
     "--once --dry-run only says, for each unread Inbox message, what a run would do and why\n"
     "(id, sender, subject, outcome: reason), and changes nothing: no stamps, moves, mail or list changes.\n"
     "Diagnostics go to stderr (the journal under systemd); --verbose adds debug lines."},
    {"stop", "stop [--maildir DIR | --store URL]", "Ask the host running on the mailbox to stop, and wait until it has."},
    {"list", "list [--maildir DIR | --store URL] [FOLDER] [--json]",
     "The messages of FOLDER (Inbox, Quarantined, Prescreened, Deleted Items, Outbox, Sent;\n"
     "default Inbox). Reads only: works while a host runs. For the Outbox, also the mail given\n"
     "up after failed sends, and why."},
    {"why", "why [--maildir DIR | --store URL] [--folder FOLDER] ID",
     "Say why the message is where it is: the rule that decided and what matched."},
    {"stats", "stats [--maildir DIR | --store URL] [--json]",
     "Per day: messages held, challenges sent, challenges not sent by reason, releases and\n"
     "expiries. Reads only: works while a host runs."},
    {"approve", "approve [--maildir DIR | --store URL] [--folder FOLDER] [--yes | --no] [--all] ID...",
     "Approve the senders of the messages ID... in FOLDER (default Inbox). For a message to\n"
     "several recipients its addresses are listed with numbers: type those to approve (\"1,3\",\n"
     "\"all\"), or Enter for the sender; --all takes every address, no terminal the sender."},
    {"ban", "ban [--maildir DIR | --store URL] [--folder FOLDER] [--yes | --no] ID...", "Ban the senders of the messages."},
    {"approve-domain", "approve-domain [--maildir DIR | --store URL] [--folder FOLDER] [--yes | --no] ID...",
     "Approve the domains of the senders of the messages."},
    {"ban-domain", "ban-domain [--maildir DIR | --store URL] [--folder FOLDER] [--yes | --no] ID...",
     "Ban the domains of the senders of the messages."},
    {"challenge", "challenge [--maildir DIR | --store URL] [--folder FOLDER] [--yes | --no] ID...",
     "Challenge the senders again (in Quarantined), or screen the messages again (elsewhere)."},
    {"screen-backlog", "screen-backlog [--maildir DIR | --store URL] [--yes | --no]",
     "Screen the unread Inbox mail that the first run left alone when its question was answered No\n"
     "(stamped \"not screened (first run)\"), as new mail is screened."},
    {"status", "status [--maildir DIR | --store URL]",
     "Whether a host runs on the mailbox (process, since when), the held mail and pending senders,\n"
     "the last scan and the last warnings and errors of the running host; a warning for each of\n"
     "your own addresses (SenderAddress, OwnAddresses) on the approved list."},
    {"config", "config [--maildir DIR | --store URL] get NAME | config set NAME VALUE",
     "Read or write a value of the settings key (texts and numbers keep their types)."},
    {"import-contacts", "import-contacts [--maildir DIR | --store URL] [--yes | --no] [DIR]",
     "Approve every address of the vCard folder tree DIR (default: the ContactsFolder setting)."},
    {"learn-sent", "learn-sent [--maildir DIR | --store URL] [--days N] [--dry-run]",
     "Approve everyone you wrote to in the last N days (default 365): the To, Cc and Bcc recipients of\n"
     "the mail in Sent (on an IMAP account the folder marked \\Sent), by its Date. Your own addresses\n"
     "and addresses no person reads (no-reply, MAILER-DAEMON, postmaster, bounce and list addresses,\n"
     "the lists you wrote to) are left out and listed. Replies to those messages then pass. --dry-run\n"
     "only says what it would do."},
    {"demo", "demo",
     "Screen a sample mailbox end to end in a new temporary folder and show what happened to each\n"
     "message. Touches nothing of yours."},
    {"serve",
     "serve DATABASE-URL [--state-password-file FILE | --state-password-command \"PROGRAM ARGS\"] "
     "[--state-ca-file FILE] [--name NAME] [--interval SECONDS] [--stop-grace SECONDS] | "
     "serve DATABASE-URL --add STORE-URL [--account-password-file FILE | --account-password-command \"PROGRAM ARGS\"] "
     "[--account-setting NAME=VALUE]... | serve DATABASE-URL --enable ID|STORE-URL | "
     "serve DATABASE-URL --disable ID|STORE-URL | serve DATABASE-URL --status",
     "Many IMAP accounts on many machines, leased through one PostgreSQL database\n"
     "(postgresql://USER@HOST[:PORT]/DATABASE; its password from --state-password-file, a mode-0600\n"
     "file, or --state-password-command, a program run without a shell; a server other than this\n"
     "machine must show a certificate trusted by --state-ca-file or ~/.postgresql/root.crt).\n"
     "Without an action it is a worker: it takes its fair share of the enabled accounts (all of\n"
     "them shared by the live workers, plus one), each by a PostgreSQL advisory lock held as long as\n"
     "its session, and runs `tollgate install` and `tollgate run` for each one it holds, with\n"
     "--state DATABASE-URL?schema=account_ID (its settings, contacts and side store) and its host lock\n"
     "in $XDG_DATA_HOME/tollgate/accounts/ID. A host that ends is\n"
     "started again (back-off from --interval, default 5 s, to a minute); accounts over the share are\n"
     "handed back (their hosts stopped first, SIGKILL after --stop-grace, default 30 s); a worker that\n"
     "loses its database session kills its hosts at once. SIGTERM stops every host, then lets go of\n"
     "every account. The accounts of a worker that died are taken by the others.\n"
     "--add puts an account in the table (its password file or command, and settings its host gets at\n"
     "install); --enable and --disable take an account by its id or URL; --status lists the live\n"
     "workers with the accounts each holds, and the accounts nobody holds."},
    {"sendmail", "sendmail [-t] [-i | -oi] [-f ADDR] [-F NAME] [--] [RECIPIENT...]",
     "A drop-in for /usr/sbin/sendmail: the message on standard input gets the banner stamp and\n"
     "its recipients are approved, then it goes to the configured Transport, to RECIPIENT... (-t:\n"
     "also to those of To, Cc and Bcc) from ADDR (default: the From address); Bcc headers are\n"
     "removed. Also accepted and ignored: -bm -odi -oem -v -B TYPE -N DSN -R RET -V ENVID. Other\n"
     "options exit with status 64; -h and --help are no exception."},
};

// `help` alone prints the usage; --man and --bash-completion write the
// installed reference from the same table.
int helpCommand(const std::vector<std::string>& words) {
  // words[0] is "help". Only a second word of --man or --bash-completion changes the output, so
  // "help run" prints the whole usage.
  const std::string format = words.size() > 1 ? words[1] : "";
  if (format == "--man") std::fputs(manualPage(kCommands).c_str(), stdout);
  else if (format == "--bash-completion") std::fputs(bashCompletion(kCommands).c_str(), stdout);
  else printUsage(stdout, kCommands);
  return 0;
}

// The name must match exactly, with case; no abbreviation is taken.
const Command* findCommand(const std::string& name) {
  for (const auto& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

// Looks at the words after the command name. A word after "--" is an operand, so "tollgate why --
// -h" does not print help.
bool asksForHelp(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

int dispatch(const std::string& name, std::vector<std::string> words) {
  // sendmail is sent off before an Arguments is built, so its words are never parsed as tollgate
  // options.
  if (name == std::string("sendmail")) return sendmailCommand(std::move(words));
  Arguments args(name, std::move(words));
  // A worker's --state options log in to its DATABASE-URL; its hosts get
  // their own --state.
  if (name == "serve") return serveCommand(args);
  // Every other command chooses its state store first. Each option that is left out is passed as
  // an empty string.
  chooseState({.url = args.value("--state").value_or(""),
               .passwordFile = args.value("--state-password-file").value_or(""),
               .passwordCommand = args.value("--state-password-command").value_or(""),
               .caFile = args.value("--state-ca-file").value_or("")});
  if (name == "install") return installCommand(args);
  if (name == "uninstall") return uninstallCommand(args);
  if (name == "run") return runCommand(args);
  if (name == "list") return listCommand(args);
  if (name == "why") return whyCommand(args);
  if (name == "stats") return statsCommand(args);
  if (name == "config") return configCommand(args);
  if (name == "status") return statusCommand(args);
  if (name == "stop") return stopCommand(args);
  if (name == "import-contacts") return importContactsCommand(args);
  if (name == "screen-backlog") return screenBacklogCommand(args);
  if (name == "learn-sent") return learnSentCommand(args);
  if (name == "demo") return demoCommand(args);
  if (name == "setup") return setupCommand(args);
  // approve, ban, approve-domain, ban-domain and challenge have no branch above and end here.
  return toolbarCommand(name, args);
}

}  // namespace

// Resolves the command in steps. First come a bare invocation, help and the version. Then come the
// leading store options, the table lookup, per-command help and --verbose. Last comes dispatch,
// inside handlers that turn exceptions into exit statuses.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // With no words at all, the usage goes to stderr with the usage status. The help command instead
  // writes it to stdout and returns 0.
  if (args.empty()) {
    printUsage(stderr, kCommands);
    return kExitUsage;
  }
  // Rewriting -h and --help to help lets "tollgate --help --man" reach the same formats as
  // "tollgate help --man".
  if (args[0] == "--help" || args[0] == "-h") args[0] = "help";
  if (args[0] == "help") return helpCommand(args);
  // --version is recognized only as the first word.
  if (args[0] == "--version") {
    std::printf("tollgate %s\n", kProgramVersion);
    return 0;
  }
  // --maildir, --store and the --state options may come before the command too.
  std::vector<std::string> leading;
  // Each leading option takes the next word as its value. rfind(..., 0) == 0 is a prefix test, so
  // --state, --state-password-file and the other --state options all qualify. A lone option with
  // no value stays where it is and is then reported as an unknown command. For example, "--maildir
  // ~/M list Inbox" leaves "list Inbox" and puts "--maildir ~/M" in leading.
  while (args.size() >= 2 && (args[0] == "--maildir" || args[0] == "--store" || args[0].rfind("--state", 0) == 0)) {
    leading.insert(leading.end(), {args[0], args[1]});
    args.erase(args.begin(), args.begin() + 2);
  }
  // args is empty here when every word was a leading option and its value.
  const Command* command = args.empty() ? nullptr : findCommand(args[0]);
  if (!command) {
    std::fprintf(stderr, "tollgate: unknown command %s\n", args.empty() ? "(none)" : args[0].c_str());
    printUsage(stderr, kCommands);
    return kExitUsage;
  }
  // rest holds the command's own words, without its name.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A drop-in for sendmail takes its words as sendmail would: there, -h is
  // an option of its own and no request for help.
  bool sendmailWords = std::string(command->name) == "sendmail";
  // Help is checked before the leading options are put back, so their values are never taken for
  // -h. It is answered from the table, before any state is chosen or any mailbox is opened.
  if (!sendmailWords && asksForHelp(rest)) {
    std::printf("usage: tollgate %s\n\n%s\n", command->usage, command->summary);
    return 0;
  }
  // The leading options go in front, so the command's parser sees "--maildir ~/M Inbox" as if they
  // had followed the name.
  rest.insert(rest.begin(), leading.begin(), leading.end());
  // For sendmail every word is passed on as it is, --verbose included.
  if (command->name != std::string("sendmail")) {
    // --verbose is removed wherever it stands before "--", and its presence sets the log threshold
    // to Debug before any command runs. std::remove packs the other words to the front of [begin,
    // end), and erase drops the tail. So {"--verbose", "x", "--", "--verbose"} becomes {"x", "--",
    // "--verbose"}: words after "--" are kept, the second --verbose included.
    auto end = std::find(rest.begin(), rest.end(), "--");
    auto verbose = std::remove(rest.begin(), end, "--verbose");
    if (verbose != end) tollgate::platform::log::setThreshold(tollgate::platform::log::Level::Debug);
    rest.erase(verbose, end);
  }
  // The handlers are tried in order. A HostError exits with its own code, the platform's Error
  // prints its description, and any other std::exception prints its what(); the last two exit with
  // kExitFailure. Every message goes to stderr prefixed with "tollgate: ".
  try {
    return dispatch(command->name, std::move(rest));
  } catch (const HostError& e) {
    std::fprintf(stderr, "tollgate: %s\n", e.what());
    return e.exitCode();
  } catch (const tollgate::platform::Error& e) {
    std::fprintf(stderr, "tollgate: %s\n", e.description().c_str());
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tollgate: %s\n", e.what());
    return kExitFailure;
  }
}
