// The desktop program's host: the add-in loaded on the mailbox as `tollgate
// run` loads it (same Maildir, hive, database and host lock), but on Qt's
// loop, with Qt's boxes and dialogs, inside the explorer window.
//
//   QApplication app(argc, argv);
//   DesktopHost host(cli::resolvePaths(""));   // start-up, splash and all
//   return host.run();                         // until the window closes
#pragma once

#include <memory>
#include <string>

#include "cli/host.h"
#include "cli/paths.h"

namespace tollgate::desktop {

class ExplorerWindow;
class QtEventLoop;
class QtUi;

class DesktopHost {
 public:
  // Takes the mailbox (CliError naming what is wrong, as on the command
  // line) and loads the add-in, then builds the window around it.
  explicit DesktopHost(const cli::Paths& paths);
  // The window goes first; the add-in shuts down with the session.
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Shows the window and delivers events until it has closed.
  int run();

  ExplorerWindow& window() { return *window_; }
  cli::Session& session() { return *session_; }
  QtUi& ui() { return *ui_; }
  QtEventLoop& loop() { return *loop_; }

  // "Held: 3 messages in Quarantined · 2 senders waiting".
  std::string statusText();

 private:
  std::shared_ptr<QtEventLoop> loop_;
  std::shared_ptr<QtUi> ui_;
  std::unique_ptr<cli::Session> session_;
  std::unique_ptr<ExplorerWindow> window_;
};

// The Maildir folders whose changes the window follows.
std::vector<std::string> watchedDirectories(const std::filesystem::path& maildir);

}  // namespace tollgate::desktop
