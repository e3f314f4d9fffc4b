/*
 * Runs one thread's events with poll(2). `post` queues tasks under a mutex and writes a byte to a
 * non-blocking pipe so that a blocked poll wakes. `postAfter` keeps timers on the steady clock,
 * and `watchReadable` registers descriptors. Each `pollOnce` waits for the pipe, the watched
 * descriptors or the next timer, calls the handlers of ready descriptors, then runs the posted
 * tasks and due timers. `run`, `waitMilliseconds` and `processPending` all drive `pollOnce`, each
 * with its own timeout.
 */
#include "platform/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/error.h"

namespace tollgate::platform {

namespace {
std::int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void repeatEvery(EventLoop& loop, int ms, std::weak_ptr<void> alive, EventLoop::Task task) {
  // The next run is scheduled only after this run's task returns, so the task's own duration adds
  // to each period. `loop` is captured by reference and must outlive the pending timer.
  loop.postAfter(ms, [&loop, ms, alive = std::move(alive), task = std::move(task)]() mutable {
    if (alive.expired()) return;
    task();
    repeatEvery(loop, ms, std::move(alive), std::move(task));
  });
}

PollEventLoop::PollEventLoop() {
  int fds[2];
  // Both ends are non-blocking: `post` ignores a write to a full pipe, and `pollOnce` drains the
  // read end until a read fails.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw Error(errors::kOutOfMemory, "cannot create the event loop's pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
}

PollEventLoop::~PollEventLoop() {
  close(wakeRead_);
  close(wakeWrite_);
}

void PollEventLoop::post(Task task) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(task));
  }
  char byte = 1;
  // A full pipe already guarantees a wake-up.
  [[maybe_unused]] auto n = write(wakeWrite_, &byte, 1);
}

void PollEventLoop::postAfter(int ms, Task task) {
  // A negative delay counts as 0. `seq` keeps timers with the same due time in the order they were
  // added. Unlike `post`, this takes no lock.
  timers_.push_back(Timer{steadyMs() + std::max(ms, 0), timerSeq_++, std::move(task)});
}

void PollEventLoop::runDueTasks() {
  std::vector<Task> ready;
  {
    std::lock_guard lock(queueMutex_);
    // Swapping under the lock takes exactly the tasks posted so far. Tasks posted while these run
    // go into the fresh queue and wait for the next round.
    ready.swap(queue_);
  }
  auto now = steadyMs();
  // Timers in due order; a timer added while these run waits for the next round.
  std::vector<Timer> due;
  // Timers not yet due move to the front in their order, and the due ones form the tail that is
  // moved out. For example, with now=1000 and timers due at 900, 1200 and 950, 1200 stays and 900
  // and 950 are taken.
  auto split = std::stable_partition(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.dueMs > now; });
  due.assign(std::make_move_iterator(split), std::make_move_iterator(timers_.end()));
  timers_.erase(split, timers_.end());
  std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
    return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.seq < b.seq;
  });
  for (auto& task : ready) task();
  for (auto& timer : due) timer.task();
}

int PollEventLoop::msUntilNextTimer() const {
  if (timers_.empty()) return -1;
  auto next = std::min_element(timers_.begin(), timers_.end(),
                               [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; })->dueMs;
  return static_cast<int>(std::max<std::int64_t>(0, next - steadyMs()));
}

void PollEventLoop::pollOnce(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.push_back({wakeRead_, POLLIN, 0});
  for (auto& [id, watch] : watches_) {
    fds.push_back({watch.fd, POLLIN, 0});
    ids.push_back(id);
  }
  int timerWait = msUntilNextTimer();
  // Uses the smaller of the two limits, with -1 meaning no limit. A timeoutMs of -1 with a timer
  // in 250 ms waits 250; a timeoutMs of 100 with no timer waits 100.
  int wait = timeoutMs < 0 ? timerWait : (timerWait < 0 ? timeoutMs : std::min(timeoutMs, timerWait));
  int n = poll(fds.data(), fds.size(), wait);
  // On EINTR, n is negative, so the descriptor checks are skipped but due tasks still run.
  if (n < 0 && errno != EINTR) return;
  if (n > 0 && (fds[0].revents & POLLIN)) {
    char buf[256];
    while (read(wakeRead_, buf, sizeof buf) > 0) {
    }
  }
  for (std::size_t i = 1; n > 0 && i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    auto it = watches_.find(ids[i - 1]);
    if (it == watches_.end()) continue;  // removed by an earlier handler
    // The shared_ptr copy keeps the Task alive even if the handler unwatches its own descriptor
    // while running.
    auto handler = it->second.onReadable;
    (*handler)();
  }
  runDueTasks();
}

void PollEventLoop::processPending() { pollOnce(0); }

void PollEventLoop::waitMilliseconds(int ms) {
  // Full clock precision and rounding up: a deadline kept in whole
  // milliseconds could end the wait up to a millisecond early.
  using namespace std::chrono;
  auto until = steady_clock::now() + milliseconds(std::max(ms, 0));
  for (auto now = steady_clock::now(); now < until; now = steady_clock::now())
    pollOnce(static_cast<int>(ceil<milliseconds>(until - now).count()));
  processPending();
}

void PollEventLoop::sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

EventLoop::WatchId PollEventLoop::watchReadable(int fd, Task onReadable) {
  auto id = nextWatch_++;
  watches_.emplace(id, Watch{fd, std::make_shared<Task>(std::move(onReadable))});
  return id;
}

void PollEventLoop::unwatch(WatchId id) { watches_.erase(id); }

namespace {

// Shared by every PollEventLoop in the process. Only requestStopFromSignal sets it and run never
// clears it, so after a signal each later run returns at once.
std::atomic<bool> stopSignalled{false};

}  // namespace

void PollEventLoop::requestStopFromSignal() { stopSignalled = true; }

bool PollEventLoop::stopRequested() const { return stopped_ || stopSignalled; }

void PollEventLoop::run() {
  stopped_ = false;
  while (!stopped_ && !stopSignalled) pollOnce(-1);
}

void PollEventLoop::stop() {
  stopped_ = true;
  // The empty task writes a wake byte, so a run blocked in poll returns and sees stopped_.
  post([] {});
}

}  // namespace tollgate::platform
