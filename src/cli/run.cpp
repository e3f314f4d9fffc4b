// run, and the toolbar commands: the add-in loaded on the mailbox as the
// mail client loads it.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "cli/listing.h"
#include "cli/signals.h"
#include "core/mail_item.h"
#include "host/host_control.h"
#include "host/session.h"
#include "platform/error.h"
#include "platform/text.h"
#include "screening/dry_run.h"

namespace tollgate::cli {

using namespace host;

namespace {

constexpr unsigned kOnceTimeLimitSeconds = 3600;

unsigned secondsOf(const std::string& text) {
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) == 0)
    usageError("--time-limit takes a number of seconds from 1 to 9999999, not \"" + text + "\"");
  return static_cast<unsigned>(std::stoul(text));
}

// What a run --once did not get to.
struct LeftUnscreened {
  bool timedOut = false;  // the time limit stopped it
  bool stopped = false;   // a stop (signal or time limit) came before the scan saw all unread mail
  std::vector<std::string> unreadable;  // messages the server did not give
  std::vector<std::string> unsearched;  // folders the server could not search
};

// A run --once that left mail unscreened must not pass for one that did
// all: one line says what is left, and the exit code asks to try again.
int onceOutcome(const LeftUnscreened& left, unsigned limitSeconds) {
  if (left.timedOut)
    std::fprintf(stderr, "tollgate: the run reached its time limit of %u s; unscreened mail is left for the next run\n",
                 limitSeconds);
  else if (left.stopped)
    std::fprintf(stderr, "tollgate: the run was stopped; unscreened mail is left for the next run\n");
  if (!left.unsearched.empty())
    std::fprintf(stderr, "tollgate: the server could not search %s; the mail there is left for the next run\n",
                 platform::joinWith(left.unsearched, ", ").c_str());
  if (!left.unreadable.empty()) {
    const auto count = left.unreadable.size();
    std::fprintf(stderr, "tollgate: %zu message%s could not be read from the server and %s left unscreened: %s\n",
                 count, count == 1 ? "" : "s", count == 1 ? "is" : "are", platform::joinWith(left.unreadable, ", ").c_str());
  }
  const bool complete = !left.timedOut && !left.stopped && left.unsearched.empty() && left.unreadable.empty();
  return complete ? 0 : kExitIncomplete;
}

// run --once --dry-run: a line per unread message, what a run would do and why.
int dryRun(const Paths& paths) {
  int messages = 0;
  previewUnreadMail(paths, [&messages](const CMailItem& item, const DryRunEffects& effects) {
    ++messages;
    const auto row = messageRow(*item.handle());
    std::printf("%s from %s \"%s\" %s: %s\n", printable(row.id).c_str(), printable(row.from.value_or("-")).c_str(),
                printable(row.subject.value_or("")).c_str(),
                effects.outcome().empty() ? "leave" : effects.outcome().c_str(), printable(effects.reason()).c_str());
  });
  std::printf("dry run: %d unread message%s screened, nothing changed\n", messages, messages == 1 ? "" : "s");
  return 0;
}

}  // namespace

void previewUnreadMail(const Paths& paths, const UnreadPreview& report) {
  auto env = makeEnvironment(paths, {.answer = ConsoleUi::Answer::No});
  const auto settings = loadSettings(env, paths.hive);
  requireDatabase(env, settings);
  auto store = openMailboxToRead(paths, env);
  TollgateMain main(env);
  static_cast<SettingsState&>(main) = settings;
  // As after every start of the add-in.
  main.prop_LearnMode = 0;
  main.lists().createCaches();
  main.lists().open(main.prop_DatabasePath);
  main.Inbox = store->defaultFolder(platform::olFolderInbox);
  platform::skipOnError([&] { main.Quarantined = CMailFolder(main.Inbox).subfolder("Quarantined").handle(); });
  main.cacheTables();
  main.previewUnread(report);
  main.lists().close();
}

int runCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  bool once = args.flag("--once");
  bool dryRunAsked = args.flag("--dry-run");
  auto timeLimit = args.value("--time-limit");
  auto answer = args.answer();
  args.positionals(0, 0);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  if (timeLimit && !once) usageError("--time-limit goes with --once");
  if (dryRunAsked && !once) usageError("--dry-run goes with --once");
  if (dryRunAsked) return dryRun(paths);
  unsigned limitSeconds = timeLimit ? secondsOf(*timeLimit) : kOnceTimeLimitSeconds;

  // Caught from the start: a stop asked for during the start-up scan ends
  // the host as soon as the scan is through, with the proper shut-down.
  StopSignals signals;
  // A run from a timer must end even when a server keeps it busy: the time
  // limit stops it as SIGTERM would.
  if (once) signals.stopAfter(limitSeconds);
  Session session(paths, {.answer = answer}, "run");
  if (!once && !signals.received()) {
    const auto& mailbox = session.choice();
    const std::string watched = mailbox.account ? mailbox.account->name() : mailbox.maildir.string();
    std::fprintf(stderr, "tollgate: watching %s for new mail (process %ld); stop with Ctrl-C or SIGTERM\n",
                 watched.c_str(), static_cast<long>(::getpid()));
    signals.attach(session.loop(), [&session] { session.loop().stop(); });
    auto control = serveControlSocket(session, {.stop = [&session] { session.loop().stop(); }});
    session.loop().run();
    signals.detach();
  }
  const LeftUnscreened left{.timedOut = signals.timedOut(),
                            .stopped = session.main().stoppedWithMailUnscreened,
                            .unreadable = session.store().unreadableMail(),
                            .unsearched = session.store().unsearchedFolders()};
  session.unload();
  std::fprintf(stderr, "tollgate: stopped\n");
  if (!once) return 0;
  return onceOutcome(left, limitSeconds);
}

int screenBacklogCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  const ConsoleUi::Options ui{.answer = args.answer()};
  args.positionals(0, 0);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  if (auto code = callRunningHost(paths, "screen-backlog", {}, ui)) return *code;

  Session session(paths, ui, "screen-backlog");
  std::printf("%s\n", screenBacklog(session).c_str());
  session.unload();
  return 0;
}

int toolbarCommand(const std::string& command, Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  auto folderName = args.value("--folder").value_or("Inbox");
  auto answer = args.answer();
  bool chooseAll = args.flag("--all");
  auto ids = args.positionals(1, static_cast<std::size_t>(-1));
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  requireFolderName(folderName);

  std::vector<std::string> request{canonicalFolderName(folderName)};
  request.insert(request.end(), ids.begin(), ids.end());
  const ConsoleUi::Options ui{.answer = answer, .chooseAll = chooseAll};
  if (auto code = callRunningHost(paths, command, request, ui)) return *code;

  Session session(paths, ui, command);
  // The start-up scan may have moved mail: the selection is taken after it.
  const std::string line = outcomeLine(clickToolbarButton(session, command, folderName, ids));
  session.unload();
  std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace tollgate::cli
