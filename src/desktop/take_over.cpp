#include "desktop/take_over.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <optional>
#include <string>

#include "desktop/qt_ui.h"
#include "host/host_control.h"
#include "host/host_lock.h"
#include "host/session.h"
#include "platform/shell/desktop_shell.h"

namespace tollgate::desktop {

namespace mb = platform::mb;

namespace {

constexpr int kPollMs = 50;

// The mailbox of `paths`: the Maildir, or the IMAP account the settings or
// --store name. Its folder holds the host's lock.
host::StoreChoice mailboxOf(const host::Paths& paths) {
  auto env = host::makeEnvironment(paths, {});
  return host::storeChoice(paths, host::loadSettings(env, paths.hive));
}

// Asks the host on the mailbox to stop. Nothing while it does not listen
// yet (a host starts serving once its start-up scan is through); the
// host's refusal or a broken conversation is an answer too, as its text.
std::optional<std::string> askToStop(const host::Paths& paths) {
  try {
    if (!host::callRunningHost(paths, "stop", {}, {.answer = host::ConsoleUi::Answer::No}, [](const std::string&) {}))
      return std::nullopt;
    return std::string();
  } catch (const host::HostError& e) {
    return std::string(e.what());
  }
}

}  // namespace

bool takeOverMailbox(const host::Paths& paths, platform::Ui& ui, std::chrono::milliseconds wait) {
  const auto mailbox = mailboxOf(paths);
  const auto& folder = mailbox.folder;
  auto holder = host::HostLock::holder(folder);
  if (!holder) return true;
  const std::string process = "process " + std::to_string(*holder);
  const std::string name = mailbox.account ? mailbox.account->name() : mailbox.maildir.string();
  if (ui.msgBox("Tollgate is already screening " + name + " as a service (" + process +
                    ").\n\nStop the service and screen the mail in this window instead?",
                mb::kYesNo + mb::kQuestion) != platform::answer::kYes)
    return false;
  std::optional<std::string> answer;
  QElapsedTimer clock;
  clock.start();
  ui.setBusyCursor(true);
  while (host::HostLock::holder(folder)) {
    if (!answer) answer = askToStop(paths);
    if (clock.elapsed() > wait.count()) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
    QThread::msleep(kPollMs);
  }
  ui.setBusyCursor(false);
  if (!host::HostLock::holder(folder)) return true;
  const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
  if (!answer)
    ui.msgBox("The Tollgate service (" + process + ") did not answer a request to stop within " + seconds +
                  " seconds. Stop it yourself (`tollgate stop`, or end " + process +
                  "), then open the window again.",
              mb::kExclamation);
  else if (!answer->empty())
    ui.msgBox("The Tollgate service (" + process + ") could not be asked to stop: " + *answer +
                  "\n\nStop it yourself (`tollgate stop`, or end " + process + "), then open the window again.",
              mb::kExclamation);
  else
    ui.msgBox("The Tollgate service (" + process + ") did not stop within " + seconds +
                  " seconds. Stop it yourself, then open the window again.",
              mb::kExclamation);
  return false;
}

bool takeOverMailbox(const host::Paths& paths) {
  QtUi ui(std::make_shared<platform::shell::DesktopShell>());
  return takeOverMailbox(paths, ui);
}

}  // namespace tollgate::desktop
