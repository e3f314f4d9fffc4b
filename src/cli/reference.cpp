// The usage text, tollgate(1) and the bash completion, all written from the
// command table main.cpp passes in.
#include "cli/reference.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "host/version.h"
#include "settings/settings.h"

namespace tollgate::cli {

using host::kProgramVersion;

namespace {

// Printed in the usage text and, escaped, in the manual page, so both say the same.
constexpr const char* kIdNote =
    "Message ids may be shortened to a start only one id of the folder has. approve, ban,\n"
    "approve-domain, ban-domain and challenge say in one line what they did.";

// Like kIdNote, it appears in both the usage text and the manual page, right after kIdNote.
constexpr const char* kStateNote =
    "Every command that takes --maildir or --store also takes --state\n"
    "postgresql://USER@HOST[:PORT]/DATABASE?schema=SCHEMA with --state-password-file FILE or\n"
    "--state-password-command \"PROGRAM ARGS\", and --state-ca-file FILE: the account's settings,\n"
    "contact lists and item data then live in that schema instead of this machine's files. The URL\n"
    "holds no password.";

// The codes are strings, so the usage can pad them with %-3s and the manual can print them as they
// are.
struct ExitStatus {
  const char* code;
  const char* meaning;
};
// Both the usage text and the EXIT STATUS section list the codes in this order.
const ExitStatus kExitStatuses[] = {
    {"0", "done (also when there was nothing to do, or a question was answered No)"},
    {"1", "failed, or a command did nothing because of an error"},
    {"2", "usage: an unknown command, option, folder, setting or message id, a value a setting cannot hold, "
          "an ambiguous id"},
    {"64", "sendmail only: an option it does not take"},
    {"75", "run --once left mail unscreened; the next run tries again"},
};

// Plain text as troff shows it: backslashes and hyphens literal, and no
// line taken for a request because it starts with a dot or a quote.
std::string troffText(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // Only the first character of a line is checked, and the start of the text counts as a line
    // start. So ".x" becomes "\&.x", while "a.b" is unchanged.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // A backslash becomes \e and a hyphen \-, so "--maildir" reaches the page as "\-\-maildir".
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

// The settings a person may change, as the README lists them.
std::vector<SettingRow> documentedSettings() {
  std::vector<SettingRow> rows;
  // Settings without a meaning are left out. The rest keep kSettings' order, which the manual's
  // SETTINGS section and the completion's setting names both follow.
  for (const auto& row : kSettings)
    if (row.meaning) rows.push_back(row);
  return rows;
}

}  // namespace

std::vector<std::string> optionsOf(const CommandDoc& command) {
  // An option is one or two dashes, a letter, then letters, digits and hyphens. It must follow the
  // start, whitespace, '[' or '|'. So "[-i | -oi]" gives -i and -oi, while the hyphen inside
  // DATABASE-URL is not taken, because a letter comes before it. The regex is built once, on the
  // first call.
  static const std::regex option(R"((?:^|[\s\[|])(--?[A-Za-z][A-Za-z0-9-]*))");
  const std::string usage = command.usage;
  std::vector<std::string> options;
  for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
    std::string name = (*it)[1];
    // Later repeats are dropped, so options keep the order of their first appearance.
    if (std::find(options.begin(), options.end(), name) == options.end()) options.push_back(name);
  }
  return options;
}

void printUsage(std::FILE* out, std::span<const CommandDoc> commands) {
  // The order is the command lines, the two notes, the exit statuses, then the pointer to
  // per-command help.
  std::fprintf(out, "usage: tollgate COMMAND [OPTIONS]\n\ncommands:\n");
  for (const auto& command : commands) std::fprintf(out, "  tollgate %s\n", command.usage);
  std::fprintf(out, "\n%s\n\n%s\n\nexit status:\n", kIdNote, kStateNote);
  for (const auto& status : kExitStatuses) std::fprintf(out, "  %-3s %s\n", status.code, status.meaning);
  std::fprintf(out, "\ntollgate COMMAND --help describes one command; tollgate --version prints the version.\n");
}

std::string manualPage(std::span<const CommandDoc> commands) {
  std::ostringstream page;
  // The command, note and exit-status texts pass through troffText, while the fixed troff here is
  // written already escaped.
  page << ".TH TOLLGATE 1 \"\" \"tollgate " << kProgramVersion << "\" \"User Commands\"\n"
       << ".SH NAME\ntollgate \\- challenge\\-response spam defence for one person's mailbox\n"
       << ".SH SYNOPSIS\n.B tollgate\n.I COMMAND\n[\\fIOPTIONS\\fR]\n.br\n.B tollgate \\-\\-version\n"
       << ".SH DESCRIPTION\n"
       << "Mail from approved senders, domains and mailing lists passes; banned, forged and malformed mail\n"
          "is deleted; mail from strangers is held in the Quarantined folder while the sender is asked to\n"
          "reply with a codeword. A correct reply approves the sender and releases the held mail.\n"
       << ".PP\nStart with\n.BR \"tollgate setup\" ,\nthen\n.BR \"tollgate run\" .\n"
       << "The window is\n.BR tollgate\\-desktop (1).\n"
       << ".SH COMMANDS\n";
  for (const auto& command : commands)
    page << ".TP\n.B tollgate " << troffText(command.usage) << "\n" << troffText(command.summary) << "\n";
  page << ".PP\n" << troffText(kIdNote) << "\n.PP\n" << troffText(kStateNote) << "\n.SH EXIT STATUS\n";
  for (const auto& status : kExitStatuses) page << ".TP\n.B " << status.code << "\n" << troffText(status.meaning) << "\n";
  page << ".SH SETTINGS\n"
          "Read and changed with\n.B tollgate config get\n.I NAME\nand\n.B tollgate config set\n.I NAME VALUE\n"
          "(numbers are REG_DWORD, the rest text).\n";
  for (const auto& setting : documentedSettings())
    page << ".TP\n.B " << setting.name << "\n" << troffText(setting.meaning) << "\n";
  page << ".SH FILES\n"
          ".TP\n.I $XDG_CONFIG_HOME/tollgate/registry.reg\nthe settings (tollgate config)\n"
          ".TP\n.I $XDG_DATA_HOME/tollgate/contacts.db\nthe contact lists and templates\n"
          ".TP\n.I $XDG_RUNTIME_DIR/tollgate/\nthe control sockets of running hosts\n"
          ".SH ENVIRONMENT\n"
          ".TP\n.B MAILDIR\nthe Maildir when neither \\-\\-maildir nor the Store setting names one (default ~/Maildir)\n"
          ".SH SEE ALSO\n.BR tollgate\\-desktop (1),\n.BR systemctl (1)\n";
  return page.str();
}

std::string bashCompletion(std::span<const CommandDoc> commands) {
  std::ostringstream script;
  // The generated function takes the command to be the first word after the program that does not
  // start with '-'. It skips --maildir and --store together with their values.
  script << "# bash completion for tollgate " << kProgramVersion << ", written from its command table\n"
         << "_tollgate() {\n"
         << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
         << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         << "    case ${COMP_WORDS[i]} in\n"
         << "      --maildir|--store) ((i++)) ;;\n"
         << "      -*) ;;\n"
         << "      *) command=${COMP_WORDS[i]}; break ;;\n"
         << "    esac\n"
         << "  done\n"
         << "  if [[ $command == config ]]; then\n"
         << "    case $prev in\n"
         << "      config) COMPREPLY=($(compgen -W 'get set' -- \"$cur\")); return ;;\n"
         << "      get|set) COMPREPLY=($(compgen -W '";
  // After "config get" or "config set", the candidates are the documented setting names,
  // space-separated inside one quoted list.
  for (const auto& setting : documentedSettings()) script << setting.name << " ";
  script << "' -- \"$cur\")); return ;;\n"
         << "    esac\n"
         << "  fi\n"
         << "  case $prev in\n"
         << "    --maildir|--import-contacts) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
         << "  esac\n"
         << "  local words\n"
         << "  case $command in\n"
         << "    '') words='--maildir --store --help --version";
  // With no command yet, the candidates are the global options and every command name from the
  // table.
  for (const auto& command : commands) script << " " << command.name;
  script << "' ;;\n";
  // Each command gets a case of its own, with the options optionsOf finds in its usage plus
  // --help.
  for (const auto& command : commands) {
    script << "    '" << command.name << "') words='";
    for (const auto& option : optionsOf(command)) script << option << " ";
    script << "--help' ;;\n";
  }
  // A word naming no command in the table returns at once. Words are offered only before a
  // command, or for a word that starts with '-'. Otherwise COMPREPLY stays unset and "-o default"
  // lets bash complete file names.
  script << "    *) return ;;\n"
         << "  esac\n"
         << "  [[ -z $command || $cur == -* ]] && COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         << "}\n"
         << "complete -o default -F _tollgate tollgate\n";
  return script.str();
}

}  // namespace tollgate::cli
