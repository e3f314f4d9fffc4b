// learn-sent: approves the people you wrote to, read from the Sent folder,
// before anything is screened. It takes no lock and loads no add-in: it
// reads the mailbox and writes the contacts database, which a running host
// notices and reads again.
#include <charconv>
#include <cstdio>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "host/session.h"
#include "message/address_utils.h"
#include "platform/text.h"

namespace tollgate::cli {

using namespace host;

namespace {

int daysOf(const std::string& text) {
  int days = 0;
  // from_chars must use up the whole text, so "7d", "+7" and " 7" are refused. A number too large
  // for int comes back as an error and is refused too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (error != std::errc() || end != text.data() + text.size() || days < 1)
    throw HostError(kExitUsage, "learn-sent: --days takes a number of days (1 or more): \"" + text + "\" is not");
  return days;
}

}  // namespace

LearnSentResult learnSentOn(const Paths& paths, const LearnSentOptions& options) {
  auto env = makeEnvironment(paths, {});
  auto settings = loadSettings(env, paths.hive);
  requireDatabase(env, settings);
  // The mailbox is opened with no transport and without the host lock.
  auto store = openMailboxToRead(paths, env);

  TollgateMain main(env);
  static_cast<SettingsState&>(main) = settings;
  main.lists().open(main.prop_DatabasePath);
  main.addressDelimiters = makeAddressDelimiters();
  // The caches are made before they are filled from the database that was just opened.
  main.lists().createCaches();
  main.lists().fill(nullptr);
  // learnSent reaches the Sent folder through this namespace. It is reset before the lists close.
  main.oNS = store->application()->GetNamespace("MAPI");
  auto result = learnSent(main, options);
  main.oNS.reset();
  main.lists().close();
  // The missing folder is checked only after the namespace and the database are released, so
  // failing leaves nothing open.
  if (!result.sentFolderFound) fail("learn-sent: the mailbox has no Sent folder that can be read");
  return result;
}

void printLearnSentResult(std::FILE* out, const LearnSentResult& result, const LearnSentOptions& options) {
  std::fprintf(out, "read %d sent message%s of the last %d days\n", result.messagesRead,
               result.messagesRead == 1 ? "" : "s", options.days);
  for (const auto& skipped : result.automated)
    std::fprintf(out, "skipped %s (%s), in %d message%s\n", platform::printable(skipped.address).c_str(),
                 skipped.reason.c_str(), skipped.messages, skipped.messages == 1 ? "" : "s");
  for (const auto& own : result.ownSkipped)
    std::fprintf(out, "skipped %s (your own address)\n", platform::printable(own).c_str());
  // A dry run counts the addresses the same way but says "would approve".
  std::fprintf(out, "%s %d address%s\n", options.dryRun ? "would approve" : "approved", result.approved,
               result.approved == 1 ? "" : "es");
}

int learnSentCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  LearnSentOptions options;
  // Without --days, the default of LearnSentOptions stays.
  if (auto days = args.value("--days")) options.days = daysOf(*days);
  options.dryRun = args.flag("--dry-run");
  args.positionals(0, 0);
  const auto result = learnSentOn(resolvePaths(maildir.value_or(""), storeUrl.value_or("")), options);
  printLearnSentResult(stdout, result, options);
  return 0;
}

}  // namespace tollgate::cli
