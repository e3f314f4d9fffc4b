/*
 * Builds a host session step by step and tears it down. The constructor wraps the host UI in a
 * relay, loads settings, picks the mailbox and takes its lock. It then checks the database, opens
 * the store, wraps the store's application around one HostExplorer and loads the add-in. A failing
 * step throws before the later ones run. On destruction the add-in is unloaded after queued mail
 * is delivered, unless a stop was requested.
 */
#include "host/session.h"

#include <cstdio>

#include "addin/registration.h"
#include "commands/choose_addresses.h"
#include "platform/error.h"

namespace tollgate::host {

void HostExplorer::show(std::shared_ptr<platform::MailFolder> folder,
                        std::vector<std::shared_ptr<platform::Item>> selection) {
  folder_ = std::move(folder);
  // The folder is stored before FolderSwitch is raised, so handlers reading CurrentFolder see the
  // new one.
  folderSwitch_.raise();
  select(std::move(selection));
}

void HostExplorer::select(std::vector<std::shared_ptr<platform::Item>> selection) {
  selection_ = std::move(selection);
  selectionChange_.raise();
}

Session::Session(const Paths& paths, HostFace face, const std::string& what)
    : paths_(paths), env_(makeHostEnvironment(paths, std::move(face))) {
  relayUi_ = std::make_shared<control::RelayUi>(env_.ui);
  // The address chooser of a request is played at the caller's end.
  relayUi_->formRelay = [](platform::Form& form, control::Call& call) {
    auto* chooser = dynamic_cast<dlgChooseAddresses*>(&form);
    if (!chooser) return false;
    playAddressChooser(*chooser, [&call](const control::Pick& list) { return call.pick(list); });
    return true;
  };
  // The relay was built around the previous ui, so it forwards everything but the address chooser
  // to the host's own UI.
  env_.ui = relayUi_;
  auto settings = loadSettings(env_, paths.hive);
  choice_ = storeChoice(paths, settings);
  prepareMailboxFolder(choice_);
  lock_.emplace(HostLock::acquire(choice_.folder, what));
  requireDatabase(env_, settings);
  store_ = openStore(*env_.loop, choice_, paths, settings);
  explorer_ = std::make_shared<HostExplorer>(store_->defaultFolder(platform::olFolderInbox));
  application_ = std::make_shared<HostApplication>(store_->application(), explorer_);
  // A weak_ptr keeps the callback from holding the application alive; it yields null once the
  // application is gone.
  env_.mailClient = [running = std::weak_ptr<platform::Application>(application_)] { return running.lock(); };
  registration::useRegistry(env_.registry);
  loader_ = std::make_unique<AddinLoader>(env_);
  int loaded = loader_->loadAll(application_);
  for (const auto& problem : loader_->problems()) std::fprintf(stderr, "tollgate: %s\n", problem.c_str());
  // main() dereferences the first add-in's oTollgate unchecked, so this check must pass before it
  // is used.
  if (loaded == 0 || !loader_->loaded().front().designer->oTollgate)
    fail("the add-in is not registered in " + paths.hive.string() + "; run `tollgate install`");
}

Session::~Session() { unload(); }

void Session::unload() {
  // Mail the add-in queued (challenges, notices) goes out before the host
  // leaves, unless a stop was asked for: then it waits for the next start.
  if (store_ && loader_ && !env_.loop->stopRequested())
    platform::skipOnError([&] { store_->application()->CreateMailUtilities()->DeliverNow(); });
  if (loader_) loader_->unloadAll();
}

TollgateMain& Session::main() { return *loader_->loaded().front().designer->oTollgate; }

}  // namespace tollgate::host
