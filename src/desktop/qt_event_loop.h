// The platform event loop on Qt's: the window, its dialogs and the mail
// store's events share one loop, so a modal dialog (which runs a nested Qt
// loop) still lets new mail be screened.
//
//   QApplication app(argc, argv);
//   auto loop = std::make_shared<QtEventLoop>();
//   loop->watchReadable(inotifyFd, [] { ... });   // a QSocketNotifier
//   loop->postAfter(500, [] { ... });             // a QTimer
//   loop->run();                                  // until stop()
//
// sleepMilliseconds keeps the windows painting and the person's clicks
// flowing (the splash stays on screen and can be clicked away), but holds
// back every event of the system's own until the pause is over: the pause
// is there because the system is not ready for them yet.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

namespace tollgate::desktop {

class QtEventLoop final : public platform::EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  void post(Task task) override;
  void postAfter(int ms, Task task) override;
  void processPending() override;
  void waitMilliseconds(int ms) override;
  void sleepMilliseconds(int ms) override;
  WatchId watchReadable(int fd, Task onReadable) override;
  void unwatch(WatchId id) override;
  void run() override;
  void stop() override;

 private:
  // Runs `task` now, or after the pause when one is on.
  void deliver(Task task);
  // Runs Qt's loop for `ms` milliseconds with `flags`.
  static void spin(int ms, QEventLoop::ProcessEventsFlags flags);

  QObject context_;  // lives on the loop's thread; queued tasks run in its name
  std::map<WatchId, std::unique_ptr<QSocketNotifier>> watches_;
  WatchId nextWatch_ = 1;
  int pauses_ = 0;
  std::vector<Task> heldBack_;
  QEventLoop* running_ = nullptr;
  bool stopRequested_ = false;
};

}  // namespace tollgate::desktop
