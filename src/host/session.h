// A loaded add-in on a real mailbox, the way both programs run it: the
// host's services, the mailbox's lock and store, the one explorer window
// (the console stands in for it, the desktop draws it) and the add-in.
//
//   Session session(paths, {.answer = ConsoleUi::Answer::No}, "run");
//   session.loop().run();            // events reach the add-in
//   // leaving scope: OnDisconnection, then the lock is released
//
// Every check a person can fail (no Maildir, an unreadable hive, a missing
// settings key, a missing or damaged database, an unusable transport, an
// unregistered add-in, another host running) ends in HostError with one line
// naming the thing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addin/addin_loader.h"
#include "control/relay_ui.h"
#include "host/console_ui.h"
#include "host/environment.h"
#include "host/host_lock.h"
#include "host/mailbox.h"
#include "host/paths.h"
#include "platform/command_bars.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/mail.h"

namespace tollgate::host {

// The one explorer window: the console stands in for it, the desktop draws
// it. It shows a folder and holds a selection, both set by the host.
class HostExplorer final : public platform::Explorer {
 public:
  explicit HostExplorer(std::shared_ptr<platform::MailFolder> folder) : folder_(std::move(folder)) {}

  std::vector<std::shared_ptr<platform::Item>> Selection() override { return selection_; }
  std::shared_ptr<platform::MailFolder> CurrentFolder() override { return folder_; }
  std::shared_ptr<platform::CommandBarCollection> CommandBars() override { return bars_; }
  platform::Event<>& SelectionChange() override { return selectionChange_; }
  platform::Event<>& FolderSwitch() override { return folderSwitch_; }
  platform::Event<>& Close() override { return close_; }

  // Shows `folder` with `selection` selected, raising FolderSwitch and
  // SelectionChange as the window would.
  void show(std::shared_ptr<platform::MailFolder> folder, std::vector<std::shared_ptr<platform::Item>> selection);
  // The person picks other messages: SelectionChange.
  void select(std::vector<std::shared_ptr<platform::Item>> selection);
  // The window closes: Close.
  void close() { close_.raise(); }

 private:
  std::shared_ptr<platform::MailFolder> folder_;
  std::vector<std::shared_ptr<platform::Item>> selection_;
  std::shared_ptr<platform::CommandBarCollection> bars_ = std::make_shared<platform::CommandBarCollection>();
  platform::Event<> selectionChange_, folderSwitch_, close_;
};

// The store's application with the host's explorer as its window.
class HostApplication final : public platform::Application {
 public:
  HostApplication(std::shared_ptr<platform::Application> store, std::shared_ptr<HostExplorer> explorer)
      : store_(std::move(store)), explorer_(std::move(explorer)) {}

  std::shared_ptr<platform::NameSpace> GetNamespace(const std::string& type) override {
    return store_->GetNamespace(type);
  }
  std::shared_ptr<platform::MailItem> CreateItem(int type) override { return store_->CreateItem(type); }
  std::shared_ptr<platform::Explorer> ActiveExplorer() override { return explorer_; }
  int ExplorersCount() override { return 1; }
  platform::Event<std::shared_ptr<platform::Item>, bool&>& ItemSend() override { return store_->ItemSend(); }
  std::shared_ptr<platform::MailUtilities> CreateMailUtilities() override { return store_->CreateMailUtilities(); }

 private:
  std::shared_ptr<platform::Application> store_;
  std::shared_ptr<HostExplorer> explorer_;
};

// A loaded add-in on a real mailbox, for as long as the object lives.
class Session {
 public:
  // Checks everything, takes the mailbox lock (refusing `what` while another
  // host runs), opens the store and loads the add-in (its whole start-up).
  Session(const Paths& paths, HostFace face, const std::string& what);
  Session(const Paths& paths, ConsoleUi::Options ui, const std::string& what)
      : Session(paths, consoleFace(ui), what) {}
  // Unloads the add-in (its shut-down), then releases the lock.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  platform::EventLoop& loop() { return *env_.loop; }
  const platform::Environment& environment() const { return env_; }
  const Paths& paths() const { return paths_; }
  // The add-in's UI: the host's own, or the caller of a control request.
  control::RelayUi& relayUi() { return *relayUi_; }
  // The mailbox the session works on, and its store.
  const StoreChoice& choice() const { return choice_; }
  platform::store_common::MailStore& store() { return *store_; }
  HostExplorer& explorer() { return *explorer_; }
  platform::Application& application() { return *application_; }
  // The add-in's main object.
  TollgateMain& main();
  // Unloads now (idempotent).
  void unload();

 private:
  Paths paths_;
  std::optional<HostLock> lock_;
  platform::Environment env_;
  std::shared_ptr<control::RelayUi> relayUi_;
  StoreChoice choice_;
  std::unique_ptr<platform::store_common::MailStore> store_;
  std::shared_ptr<HostExplorer> explorer_;
  std::shared_ptr<HostApplication> application_;
  std::unique_ptr<AddinLoader> loader_;
};

}  // namespace tollgate::host
