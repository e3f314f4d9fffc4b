#include "desktop/qt_event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <thread>

namespace tollgate::desktop {

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::post(Task task) {
  // Queued to the context's thread, which makes this safe from any thread.
  QMetaObject::invokeMethod(
      &context_, [this, task = std::move(task)]() mutable { deliver(std::move(task)); }, Qt::QueuedConnection);
}

void QtEventLoop::postAfter(int ms, Task task) {
  QTimer::singleShot(std::max(ms, 0), &context_, [this, task = std::move(task)]() mutable { deliver(std::move(task)); });
}

void QtEventLoop::deliver(Task task) {
  if (pauses_ > 0) {
    heldBack_.push_back(std::move(task));
    return;
  }
  task();
}

void QtEventLoop::processPending() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventLoop::spin(int ms, QEventLoop::ProcessEventsFlags flags) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop local;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &local, &QEventLoop::quit);
  // A timer may fire a hair early; the wait never ends before its time.
  while (clock.elapsed() < ms) {
    timer.start(static_cast<int>(ms - clock.elapsed()));
    local.exec(flags);
  }
}

void QtEventLoop::waitMilliseconds(int ms) { spin(ms, QEventLoop::AllEvents); }

void QtEventLoop::sleepMilliseconds(int ms) {
  if (!QCoreApplication::instance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  ++pauses_;
  // Mail arriving now is noticed after the pause: its descriptor stays
  // readable until then.
  spin(ms, QEventLoop::ExcludeSocketNotifiers);
  if (--pauses_ > 0) return;
  for (auto& task : std::exchange(heldBack_, {})) post(std::move(task));
}

platform::EventLoop::WatchId QtEventLoop::watchReadable(int fd, Task onReadable) {
  auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &context_,
                   [this, onReadable = std::move(onReadable)] {
                     if (pauses_ == 0) onReadable();
                   });
  const WatchId id = nextWatch_++;
  watches_.emplace(id, std::move(notifier));
  return id;
}

void QtEventLoop::unwatch(WatchId id) {
  auto found = watches_.find(id);
  if (found == watches_.end()) return;
  // The notifier may be the one whose signal is being delivered right now.
  found->second->setEnabled(false);
  found->second.release()->deleteLater();
  watches_.erase(found);
}

void QtEventLoop::run() {
  if (std::exchange(stopRequested_, false)) return;
  QEventLoop loop;
  running_ = &loop;
  loop.exec();
  running_ = nullptr;
}

void QtEventLoop::stop() {
  if (running_)
    running_->exit();
  else
    stopRequested_ = true;
}

}  // namespace tollgate::desktop
