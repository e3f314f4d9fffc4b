/*
 * Builds the desktop program around one host::Session. The constructor loads the add-in, then
 * wraps its explorer in an ExplorerWindow whose callbacks read and drive the add-in's main object,
 * then serves the control socket. A request finished on the socket reaches the window through
 * requestDone. A stop is posted onto the Qt loop and retried through closeWhenIdle until no
 * dialog, popup or add-in handler is open. run shows the window, delivers events until the loop
 * stops, then unloads the session.
 */
#include "desktop/desktop_host.h"

#include <QApplication>
#include <QStatusBar>

#include "addin/tollgate_main.h"
#include "commands/commands.h"
#include "desktop/explorer_window.h"
#include "desktop/qt_event_loop.h"
#include "desktop/qt_ui.h"
#include "desktop/stats_view.h"
#include "host/host_control.h"
#include "lists/contact_lists.h"
#include "lists/hash_table.h"
#include "platform/error.h"
#include "platform/shell/desktop_shell.h"
#include "stats/daily_series.h"
#include "stats/screening_log.h"

namespace tollgate::desktop {

namespace {
constexpr const char* kCommandBar = "Tollgate";
// How often a stop asked for while a dialog is open looks again.
constexpr int kIdleCheckMs = 200;
// The days the statistics view shows.
constexpr int kStatisticsDays = 30;
}

// Each of the six folders (the Maildir root for the Inbox plus five dot-folders) adds its new and
// cur subdirectories, so twelve paths come back; for a maildir /m the first two are /m/new and
// /m/cur.
std::vector<std::string> watchedDirectories(const std::filesystem::path& maildir) {
  std::vector<std::string> directories;
  for (const char* folder : {"", ".Quarantined", ".Prescreened", ".Trash", ".Outbox", ".Sent"})
    for (const char* part : {"new", "cur"}) directories.push_back((maildir / folder / part).string());
  return directories;
}

DesktopHost::DesktopHost(const host::Paths& paths, Options options)
    : loop_(std::make_shared<QtEventLoop>()),
      ui_(std::make_shared<QtUi>(std::make_shared<platform::shell::DesktopShell>())) {
  // The session is built only once loop_ and ui_ exist, because it hands both to the add-in as its
  // face; if the session throws, the constructor leaves before any window is made.
  session_ = std::make_unique<host::Session>(paths, host::HostFace{.ui = ui_, .loop = loop_}, "open the window");
  ui_->setHelpFile(session_->main().prop_HelpfilePath);
  // A Maildir's folders are watched; an IMAP account's are elsewhere, and
  // the store raises nothing when another client moves or deletes mail.
  const auto& mailbox = session_->choice();
  window_ = std::make_unique<ExplorerWindow>(
      session_->explorer(), session_->application(), *ui_,
      ExplorerWindow::Options{.watchedDirectories =
                                  mailbox.account ? std::vector<std::string>{} : watchedDirectories(mailbox.maildir),
                              .pollMs = mailbox.account ? options.storePollMs : 0,
                              .status = [this] { return statusText(); },
                              // Closing raised Close, which shut the add-in down.
                              .closed = [this] { loop_->stop(); },
                              .beforeCommand = [this] { session_->main().lastCommandOutcome = CommandOutcome{}; },
                              .commandOutcome = [this] { return describeOutcome(session_->main().lastCommandOutcome); },
                              .releaseSelected = [this] { return session_->main().releaseSelectedOnly(); },
                              .deleteSelected = [this] { return session_->main().deleteSelected(); },
                              .showStatistics = [this] { showStatistics(); }});
  window_->showCommandBar(kCommandBar);
  // From here on the UI is given this window as its parent window; the destructor takes it back
  // before the window goes.
  ui_->setParentWindow(window_.get());
  // The window shows the Inbox with nothing selected, as a selection the
  // add-in hears of: the buttons and the Challenge/Scan caption follow it.
  window_->deliver([this] { session_->explorer().select({}); });
  // A stop is not acted on where it arrives: it is posted onto the loop, and closing waits there
  // until the person's dialogs are closed.
  control_ = host::serveControlSocket(*session_, {.stop = [this] { loop_->post([this] { closeWhenIdle(); }); },
                                                 .afterRequest = [this] { window_->requestDone(); }});
}

void DesktopHost::closeWhenIdle() {
  // Checks again every kIdleCheckMs (200 ms) for as long as a modal dialog, a popup or an add-in
  // handler is active, showing the reason in the status bar each time.
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || window_->handling()) {
    window_->statusBar()->showMessage("Tollgate closes once the open dialog is closed: another program asked it to stop.");
    loop_->postAfter(kIdleCheckMs, [this] { closeWhenIdle(); });
    return;
  }
  window_->close();
}

void DesktopHost::showStatistics() {
  auto& main = session_->main();
  std::vector<DayCount> counts;
  // A screening log that cannot be read leaves counts empty, and the view still opens over it.
  platform::skipOnError([&] { counts = main.screeningLog().counts(); });
  StatsWindow view(dailySeries(counts, main.env().clock->today(), kStatisticsDays), window_.get());
  view.exec();
}

DesktopHost::~DesktopHost() {
  // The socket goes first so no request arrives while the window is being torn down, and the UI
  // loses its parent window before that window is destroyed.
  control_.reset();
  ui_->setParentWindow(nullptr);
  window_.reset();
  session_.reset();
}

int DesktopHost::run() {
  window_->show();
  loop_->run();
  // The add-in is unloaded only after the loop has returned, that is after the window's Close
  // already shut it down.
  session_->unload();
  return 0;
}

std::string DesktopHost::statusText() {
  auto& main = session_->main();
  int held = 0;
  platform::skipOnError([&] {
    // Quarantined may be unset, and a failed read keeps held at 0.
    if (main.Quarantined) held = main.Quarantined->Items()->Count();
  });
  const CHashTable* senders = main.lists().heldSenders();
  const int waiting = senders ? senders->Count() : 0;
  // With 1 held message and 2 senders this gives "Held: 1 message in Quarantined  ·  2 senders
  // waiting".
  return "Held: " + std::to_string(held) + (held == 1 ? " message" : " messages") + " in Quarantined  ·  " +
         std::to_string(waiting) + (waiting == 1 ? " sender" : " senders") + " waiting";
}

}  // namespace tollgate::desktop
