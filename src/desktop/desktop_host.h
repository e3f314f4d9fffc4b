// The desktop program's host: the add-in loaded on the mailbox as `tollgate
// run` loads it (same mailbox, hive, database and host lock), but on Qt's
// loop, with Qt's boxes and dialogs, inside the explorer window.
//
// It serves the control socket as `tollgate run` does, so `tollgate approve`
// and the other commands reach it. Their boxes go to the caller, as beside
// the service: a command typed in a terminal (or run by a script with --yes)
// asks there, not in a window the caller may not be looking at. The window
// then shows what the command changed. `stop` closes the window as the
// person would, once no dialog of theirs is open: an open dialog may hold
// changes, and nothing is lost.
//
//   QApplication app(argc, argv);
//   DesktopHost host(host::resolvePaths(""));   // start-up, splash and all
//   return host.run();                         // until the window closes
#pragma once

#include <memory>
#include <string>

#include "control/server.h"
#include "host/paths.h"
#include "host/session.h"

namespace tollgate::desktop {

class ExplorerWindow;
class QtEventLoop;
class QtUi;

// How often the window asks a store without folders to watch (an IMAP
// account) whether the shown folder changed.
inline constexpr int kStorePollMs = 5000;

class DesktopHost {
 public:
  struct Options {
    int storePollMs = kStorePollMs;
  };

  // Takes the mailbox (HostError naming what is wrong, as on the command
  // line) and loads the add-in, then builds the window around it.
  DesktopHost(const host::Paths& paths, Options options);
  explicit DesktopHost(const host::Paths& paths) : DesktopHost(paths, Options{}) {}
  // The window goes first; the add-in shuts down with the session.
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Shows the window and delivers events until it has closed.
  int run();

  ExplorerWindow& window() { return *window_; }
  host::Session& session() { return *session_; }
  QtUi& ui() { return *ui_; }
  QtEventLoop& loop() { return *loop_; }

  // "Held: 3 messages in Quarantined · 2 senders waiting".
  std::string statusText();
  // The daily counts of the last 30 days as a chart, with their totals.
  void showStatistics();
  // The control socket; nothing when it could not be set up.
  control::Server* controlServer() { return control_.get(); }

 private:
  // Closes the window once no dialog or box is open and no handler of the
  // add-in is at work.
  void closeWhenIdle();

  std::shared_ptr<QtEventLoop> loop_;
  std::shared_ptr<QtUi> ui_;
  std::unique_ptr<host::Session> session_;
  std::unique_ptr<ExplorerWindow> window_;
  std::unique_ptr<control::Server> control_;
};

// The Maildir folders whose changes the window follows.
std::vector<std::string> watchedDirectories(const std::filesystem::path& maildir);

}  // namespace tollgate::desktop
