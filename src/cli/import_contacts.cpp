// import-contacts: the options dialog's address book import over a vCard
// folder tree, without the dialog's window. The summaries go to standard
// output; questions (an address on another list) take --yes or --no.
#include <cstdio>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "host/session.h"
#include "options/options_dialog.h"
#include "platform/error.h"
#include "platform/maildir/maildir_store.h"

namespace tollgate::cli {

using namespace host;

int importContactsCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  auto answer = args.answer();
  auto positionals = args.positionals(0, 1);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  requireMaildir(paths.maildir);
  auto env = makeEnvironment(paths, {.answer = answer, .boxes = stdout});
  auto settings = loadSettings(env, paths.hive);
  requireDatabase(env, settings);

  auto options = storeOptions(paths, settings);
  if (!positionals.empty()) options.contacts = std::filesystem::absolute(positionals[0]);
  if (!std::filesystem::is_directory(options.contacts))
    fail("no contacts folder at " + options.contacts.string());
  // The import sends nothing: a transport setting that cannot work must not stop it.
  options.transport = {};
  std::unique_ptr<platform::maildir::MaildirStore> store;
  platform::withErrorExit([&] { store = std::make_unique<platform::maildir::MaildirStore>(*env.loop, options); },
                          [](const platform::Error& e) { fail(e.description()); });

  TollgateMain main(env);
  static_cast<SettingsState&>(main) = settings;
  main.lists().open(main.prop_DatabasePath);
  dlgTGOptions dialog(main);
  dialog.dbConnection = main.getDatabaseConnection();
  auto folder = store->defaultFolder(platform::olFolderContacts);
  bool ok = platform::withErrorExit([&] { dialog.importContacts(folder); },
                                    [&](const platform::Error& e) {
                                      std::fprintf(stderr, "tollgate: import of %s failed: %s\n",
                                                   options.contacts.c_str(), e.description().c_str());
                                    });
  dialog.dbConnection.reset();
  main.lists().close();
  return ok ? 0 : kExitFailure;
}

}  // namespace tollgate::cli
