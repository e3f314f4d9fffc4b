#include "desktop/take_over.h"

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "cli/host_lock.h"
#include "desktop/qt_ui.h"

namespace tollgate::desktop {

namespace mb = platform::mb;

bool takeOverMailbox(const cli::Paths& paths, platform::Ui& ui, const std::function<void(long pid)>& stopHost,
                     std::chrono::milliseconds wait) {
  auto holder = cli::HostLock::holder(paths.maildir);
  if (!holder) return true;
  const std::string process = "process " + std::to_string(*holder);
  if (ui.msgBox("Tollgate is already screening " + paths.maildir.string() + " as a service (" + process +
                    ").\n\nStop the service and screen the mail in this window instead?",
                mb::kYesNo + mb::kQuestion) != platform::answer::kYes)
    return false;
  stopHost(*holder);
  QElapsedTimer clock;
  clock.start();
  while (cli::HostLock::holder(paths.maildir)) {
    if (clock.elapsed() > wait.count()) {
      ui.msgBox("The Tollgate service (" + process + ") did not stop within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                    " seconds. Stop it yourself, then open the window again.",
                mb::kExclamation);
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(50);
  }
  return true;
}

bool takeOverMailbox(const cli::Paths& paths) {
  QtUi ui(nullptr);
  // A service host ends with its full shut-down on SIGTERM.
  return takeOverMailbox(paths, ui, [](long pid) { ::kill(static_cast<pid_t>(pid), SIGTERM); });
}

}  // namespace tollgate::desktop
