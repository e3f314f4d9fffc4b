// setup: everything a new user must decide before the first run, asked on
// a terminal or taken from flags (--yes asks nothing). Nothing is stored
// until every answer passed the checks of `config set` and the way
// challenges are sent was tried without sending mail; then the answers go
// into the settings, the people written to (from Sent) are approved, the
// contacts imported, and setup says what the first run will do with the
// unread mail.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <utility>

#include "addin/tollgate_main.h"
#include "challenge/learn_sent.h"
#include "cli/commands.h"
#include "cli/listing.h"
#include "host/host_lock.h"
#include "host/session.h"
#include "host/setting_values.h"
#include "platform/error.h"
#include "platform/store_common/transport.h"
#include "platform/text.h"
#include "screening/dry_run.h"
#include "settings/setting_text.h"

namespace tollgate::cli {

using namespace host;

namespace {

// The questions in the order they are asked: the setting, what the
// question says, and the flag that answers it.
struct Question {
  const char* setting;
  const char* flag;
  const char* text;
  bool smtpOnly = false;  // asked only when challenges go through an SMTP server
};
const Question kQuestions[] = {
    {"SenderAddress", "--address", "Your address, the From of the challenges (\"Ann Lee <ann@example.org>\")"},
    {"OwnAddresses", "--own", "Your other addresses, separated by commas (never approved, never challenged)"},
    {"Transport", "--transport",
     "How challenges are sent: an SMTP server (smtp://host:587 with STARTTLS, smtps://host:465)\n"
     "or a sendmail program (/usr/sbin/sendmail)"},
    {"TransportUser", "--transport-user", "The SMTP user name (\"-\": no login)", true},
    {"TransportPasswordFile", "--transport-password-file", "The file holding the SMTP password (mode 0600)", true},
    {"Codeword", "--codeword", "The codeword a stranger must send back"},
};

// What setup reads and writes on the person's behalf.
struct Choices {
  SettingsState settings;
  bool autoChallenge = false;
  bool learnSent = true;       // approve the people written to, from Sent
  std::string contactsFolder;  // empty: no import
};

// The terminal setup asks on (questions on standard error, as the message
// boxes, so that standard output keeps only what was done); without one,
// or with --yes, every question takes its flag or keeps the current value.
class Prompt {
 public:
  explicit Prompt(bool interactive) : interactive_(interactive) {}
  bool interactive() const { return interactive_; }

  // The line typed for `question`; Enter keeps `current`.
  std::string ask(const std::string& question, const std::string& current) {
    std::fprintf(stderr, "%s\n[%s]: ", question.c_str(), current.c_str());
    std::string line;
    if (!std::getline(std::cin, line))
      fail("setup: the input ended before the set-up was done; none of the answers was stored");
    line = platform::trimSpaces(line);
    return line.empty() ? current : line;
  }

  bool askYesNo(const std::string& question, bool current) {
    for (;;) {
      auto answer = platform::toUpperAscii(ask(question + " (yes/no)", current ? "yes" : "no"));
      if (answer == "YES" || answer == "Y") return true;
      if (answer == "NO" || answer == "N") return false;
      std::fprintf(stderr, "Please answer yes or no.\n");
    }
  }

 private:
  bool interactive_;
};

bool yesNoFlag(const std::string& flag, const std::string& value) {
  auto upper = platform::toUpperAscii(value);
  if (upper == "YES") return true;
  if (upper == "NO") return false;
  usageError("setup: " + flag + " takes yes or no, not \"" + value + "\"");
}

// Why `value` cannot be stored in `setting`, as `config set` would refuse it.
std::optional<std::string> valueProblem(const std::string& setting, const std::string& value) {
  if (auto problem = settingValueProblem(*findSetting(setting), value)) return problem;
  if (setting == std::string("SenderAddress") && value.find('@') == std::string::npos)
    return "the setting SenderAddress is an address: \"" + value + "\" has no @";
  return std::nullopt;
}

// One setting: its flag, else the terminal until the answer can be stored,
// else the current value.
void choose(Prompt& prompt, Arguments& args, const Question& question, SettingsState& settings) {
  const SettingRow& row = *findSetting(question.setting);
  if (auto value = args.value(question.flag)) {
    if (auto problem = valueProblem(question.setting, *value)) usageError(*problem);
    setSettingText(settings, row, *value);
    return;
  }
  if (!prompt.interactive()) return;
  if (question.smtpOnly && !platform::toUpperAscii(settings.prop_Transport).starts_with("SMTP")) return;
  for (;;) {
    auto value = prompt.ask(question.text, settingText(settings, row));
    // Enter keeps the current value, so an empty one is typed as "-".
    if (value == "-") value.clear();
    auto problem = valueProblem(question.setting, value);
    if (!problem) return setSettingText(settings, row, value);
    std::fprintf(stderr, "%s\n", problem->c_str());
  }
}

// Tries the transport the settings name, sending nothing. On a terminal a
// failure asks for the transport again; otherwise it ends setup.
void checkTransport(Prompt& prompt, Arguments& args, Choices& choices) {
  for (;;) {
    std::string problem;
    try {
      if (auto transport = platform::store_common::makeTransport(transportOf(choices.settings))) {
        transport->check();
        std::printf("The way challenges are sent works: %s\n", choices.settings.prop_Transport.c_str());
      } else {
        std::printf("No Transport: challenges wait in the Outbox until one is set.\n");
      }
      return;
    } catch (const platform::Error& e) {
      problem = e.description();
    } catch (const HostError& e) {
      problem = e.what();
    }
    if (!prompt.interactive()) fail("setup: " + problem + "; none of the answers was stored");
    std::fprintf(stderr, "%s\n", problem.c_str());
    for (const auto& question : kQuestions)
      if (std::string(question.setting).starts_with("Transport")) choose(prompt, args, question, choices.settings);
  }
}

std::string heldMailText(const SettingsState& settings, bool autoChallenge) {
  const std::string days = std::to_string(settings.prop_QuarantineExpiresInDays);
  if (autoChallenge)
    return "With automatic challenges on, every stranger whose mail is held gets a challenge with your codeword;\n"
           "their held mail reaches you when they answer, and expires after " + days + " days if they do not.";
  return "With automatic challenges off, nobody is challenged: held mail waits in Quarantined for you to\n"
         "review and expires after " + days + " days" +
         (settings.prop_DeleteExpiredEmailOnExit ? ", when it is deleted." : ".");
}

void chooseAutoChallenge(Prompt& prompt, Arguments& args, Choices& choices) {
  choices.autoChallenge = choices.settings.prop_AutoChallenge != 0;
  if (auto value = args.value("--auto-challenge")) {
    choices.autoChallenge = yesNoFlag("--auto-challenge", *value);
  } else if (prompt.interactive()) {
    std::fprintf(stderr, "%s\n%s\n", heldMailText(choices.settings, true).c_str(),
                 heldMailText(choices.settings, false).c_str());
    choices.autoChallenge = prompt.askYesNo("Send challenges automatically?", choices.autoChallenge);
  }
  std::printf("%s\n", heldMailText(choices.settings, choices.autoChallenge).c_str());
}

void chooseLearnSent(Prompt& prompt, Arguments& args, Choices& choices) {
  const LearnSentOptions defaults;
  if (auto value = args.value("--learn-sent")) choices.learnSent = yesNoFlag("--learn-sent", *value);
  else if (prompt.interactive())
    choices.learnSent = prompt.askYesNo("Approve everyone you wrote to in the last " + std::to_string(defaults.days) +
                                            " days (read from Sent), so that they are never challenged?",
                                        choices.learnSent);
}

void chooseContacts(Prompt& prompt, Arguments& args, Choices& choices) {
  if (auto folder = args.value("--import-contacts")) choices.contactsFolder = *folder;
  else if (prompt.interactive())
    choices.contactsFolder = prompt.ask("A folder of vCard files whose people to approve (empty: none)", "");
  if (!choices.contactsFolder.empty() && !std::filesystem::is_directory(choices.contactsFolder))
    usageError("setup: no contacts folder at " + choices.contactsFolder);
}

// The answers into the settings, each through the checks of `config set`.
void store(platform::RegistryApi& registry, const Choices& choices) {
  for (const auto& question : kQuestions) {
    const SettingRow& row = *findSetting(question.setting);
    auto current = readSetting(registry, row.name);
    auto value = settingText(choices.settings, row);
    if (!current && value.empty()) continue;
    writeSetting(registry, row.name, {current ? current->type : savedType(row), value});
  }
  writeSetting(registry, "AutoChallenge", {platform::reg::kDword, choices.autoChallenge ? "1" : "0"});
}

void importContacts(const std::vector<std::string>& mailbox, const std::string& folder) {
  std::vector<std::string> words = mailbox;
  words.insert(words.end(), {"--yes", folder});
  Arguments args("import-contacts", std::move(words));
  if (importContactsCommand(args) != 0) fail("setup: the contacts of " + folder + " were not imported");
}

// What the first run will do with the unread Inbox: mail of approved
// senders and domains passes; every other sender is a stranger.
// What the first run will do with the unread mail, by the screening's own
// decision (as run --once --dry-run makes it): who passes, who is held.
void describeFirstRun(const Paths& paths, bool autoChallenge) {
  int unread = 0, known = 0;
  std::set<std::string> strangers;
  previewUnreadMail(paths, [&](const CMailItem& item, const DryRunEffects& effects) {
    ++unread;
    if (effects.outcome() == "pass") ++known;
    if (effects.outcome() == "hold")
      strangers.insert(platform::toUpperAscii(platform::trimSpaces(messageRow(*item.handle()).from.value_or(""))));
  });
  std::printf("%d unread messages: %d from people you know, %zu senders would be %s\n", unread, known,
              strangers.size(), autoChallenge ? "challenged" : "held without a challenge");
}

}  // namespace

int setupCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  std::vector<std::string> mailbox;
  if (maildir) mailbox = {"--maildir", *maildir};
  if (storeUrl) mailbox = {"--store", *storeUrl};
  Prompt prompt(!args.flag("--yes") && ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO));
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));

  install(paths, [](const std::string& what) { std::printf("created %s\n", what.c_str()); });
  auto env = makeEnvironment(paths, {});
  Choices choices;
  choices.settings = loadSettings(env, paths.hive);
  for (const auto& question : kQuestions) {
    choose(prompt, args, question, choices.settings);
    if (question.setting == std::string("TransportPasswordFile")) checkTransport(prompt, args, choices);
  }
  if (choices.settings.prop_SenderAddress.empty()) usageError("setup: your address is missing (--address)");
  chooseAutoChallenge(prompt, args, choices);
  chooseLearnSent(prompt, args, choices);
  chooseContacts(prompt, args, choices);
  args.positionals(0, 0);

  {
    // A running host writes its settings back when it stops: it would undo these.
    const auto mailbox = storeChoiceOf(paths);
    prepareMailboxFolder(mailbox);
    auto lock = HostLock::acquire(mailbox.folder, "set up");
    store(*env.registry, choices);
  }
  std::printf("The settings are stored in %s\n", paths.hive.c_str());
  if (choices.learnSent) printLearnSentResult(stdout, learnSentOn(paths, {}), {});
  if (!choices.contactsFolder.empty()) importContacts(mailbox, choices.contactsFolder);
  describeFirstRun(paths, choices.autoChallenge);
  return 0;
}

}  // namespace tollgate::cli
