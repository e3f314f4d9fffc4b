/*
 * Gives the fake clock its millisecond tick and delivers the fake loop's tasks in order of due
 * time, then posting order, moving the clock forward to each task's due time just before it runs.
 */
#include "platform/memory/fake_time.h"

namespace tollgate::platform::memory {

using namespace std::chrono;

std::uint32_t FakeClock::tickCount() const {
  // The cast keeps the low 32 bits, so the tick count wraps modulo 2^32 just as a real tick
  // counter does.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(now_.time_since_epoch()).count());
}

bool FakeEventLoop::runOneDue(TimePoint until) {
  if (tasks_.empty() || tasks_.begin()->first.first > until) return false;
  // The task is taken out of the map before it runs, so a task may post further tasks while it
  // runs.
  auto node = tasks_.extract(tasks_.begin());
  // An overdue task never moves the clock back; one due later moves it forward.
  if (node.key().first > clock_.now()) clock_.set(node.key().first);
  node.mapped()();
  return true;
}

void FakeEventLoop::processPending() {
  while (runOneDue(clock_.now())) {
  }
}

void FakeEventLoop::waitMilliseconds(int ms) {
  ++waits_;
  auto until = clock_.now() + milliseconds(ms);
  while (runOneDue(until)) {
  }
  if (clock_.now() < until) clock_.set(until);
}

EventLoop::WatchId FakeEventLoop::watchReadable(int, Task onReadable) {
  auto id = nextWatch_++;
  watches_.emplace(id, std::move(onReadable));
  return id;
}

void FakeEventLoop::fire(WatchId id) {
  auto it = watches_.find(id);
  if (it != watches_.end()) it->second();
}

void FakeEventLoop::run() {
  stopped_ = false;
  while (!stopped_ && runOneDue(TimePoint::max())) {
  }
}

}  // namespace tollgate::platform::memory
