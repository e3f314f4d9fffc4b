// The one thread's event loop. The mail client delivers its events one at a
// time through it; a handler runs to completion before the next event.
//
// `waitMilliseconds` is the wait that keeps events flowing: it returns after
// the given time, and events queued in the meantime are delivered inside it.
// A caller that must not be re-entered guards itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace tollgate::platform {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using WatchId = std::uint64_t;

  virtual ~EventLoop() = default;

  // Queues an event for delivery on the loop's thread. Safe from any thread.
  virtual void post(Task task) = 0;
  // Queues an event for delivery once `ms` milliseconds have passed.
  virtual void postAfter(int ms, Task task) = 0;
  // Delivers every queued event that is due now, then returns.
  virtual void processPending() = 0;
  // Returns after at least `ms` milliseconds, delivering events meanwhile.
  virtual void waitMilliseconds(int ms) = 0;
  // Blocks the thread for `ms` milliseconds without delivering anything.
  virtual void sleepMilliseconds(int ms) = 0;
  // Calls `onReadable` on the loop's thread whenever `fd` can be read.
  virtual WatchId watchReadable(int fd, Task onReadable) = 0;
  virtual void unwatch(WatchId id) = 0;
  // Delivers events until `stop` is called.
  virtual void run() = 0;
  virtual void stop() = 0;
  // True once the host was asked to stop: work that walks many messages
  // checks it between two of them and leaves the rest for the next start.
  virtual bool stopRequested() const { return false; }
};

// Calls `task` on `loop` every `ms` milliseconds (the first time `ms` from
// now) for as long as `alive` lives: resetting the owner's shared_ptr ends
// the repeats.
//
//   timer_ = std::make_shared<int>(0);
//   repeatEvery(loop, 60000, timer_, [this] { checkSomething(); });
void repeatEvery(EventLoop& loop, int ms, std::weak_ptr<void> alive, EventLoop::Task task);

// The real loop: poll(2) over the watched descriptors and a wake-up pipe,
// timers on the steady clock.
class PollEventLoop final : public EventLoop {
 public:
  PollEventLoop();
  ~PollEventLoop() override;
  PollEventLoop(const PollEventLoop&) = delete;
  PollEventLoop& operator=(const PollEventLoop&) = delete;

  void post(Task task) override;
  void postAfter(int ms, Task task) override;
  void processPending() override;
  void waitMilliseconds(int ms) override;
  void sleepMilliseconds(int ms) override;
  WatchId watchReadable(int fd, Task onReadable) override;
  void unwatch(WatchId id) override;
  void run() override;
  void stop() override;
  bool stopRequested() const override;
  // Asks every loop of the process to stop; async-signal-safe, for a
  // signal handler. run() returns soon after.
  static void requestStopFromSignal();

 private:
  // Waits at most `timeoutMs` (-1: no limit) for work and delivers it.
  void pollOnce(int timeoutMs);
  void runDueTasks();
  int msUntilNextTimer() const;

  struct Timer {
    std::int64_t dueMs;
    std::uint64_t seq;
    Task task;
  };
  struct Watch {
    int fd;
    std::shared_ptr<Task> onReadable;
  };

  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex queueMutex_;
  std::vector<Task> queue_;
  std::vector<Timer> timers_;
  std::uint64_t timerSeq_ = 0;
  std::map<WatchId, Watch> watches_;
  WatchId nextWatch_ = 1;
  bool stopped_ = false;
};

}  // namespace tollgate::platform
