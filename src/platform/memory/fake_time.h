// A clock that moves only when told, and an event loop that runs on it:
// waiting advances the clock and delivers the events that fall due, so a
// test sees exactly which events arrive during a wait.
//
//   FakeClock clock(sys_days{2026y/12/12} + 9h);
//   FakeEventLoop loop(clock);
//   loop.postAfter(200, [&] { store.deliver(...); });
//   loop.waitMilliseconds(500);   // runs the delivery at +200 ms, returns at +500 ms
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace tollgate::platform::memory {

// The fake clock's local time zone is UTC.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours{9})
      : now_(start) {}

  TimePoint now() const override { return now_; }
  Date today() const override { return std::chrono::floor<std::chrono::days>(now_); }
  TimePoint midnight(Date date) const override { return TimePoint{date}; }
  std::uint32_t tickCount() const override;

  void set(TimePoint now) { now_ = now; }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  TimePoint now_;
};

class FakeEventLoop final : public EventLoop {
 public:
  explicit FakeEventLoop(FakeClock& clock) : clock_(clock) {}

  void post(Task task) override { postAt(clock_.now(), std::move(task)); }
  void postAfter(int ms, Task task) override { postAt(clock_.now() + std::chrono::milliseconds(ms), std::move(task)); }
  void processPending() override;
  void waitMilliseconds(int ms) override;
  void sleepMilliseconds(int ms) override { clock_.advance(std::chrono::milliseconds(ms)); }
  // Watches never fire here; tests call `fire` to simulate a readable descriptor.
  WatchId watchReadable(int fd, Task onReadable) override;
  void unwatch(WatchId id) override { watches_.erase(id); }
  void fire(WatchId id);
  // Delivers events, advancing the clock to each timer, until `stop` or
  // until nothing is queued.
  void run() override;
  void stop() override { stopped_ = true; }
  // What a host's stop signal does; tests ask for it mid-pass.
  void requestStop() { stopRequested_ = true; }
  bool stopRequested() const override { return stopRequested_; }

  std::size_t queued() const { return tasks_.size(); }
  int waits() const { return waits_; }

 private:
  void postAt(TimePoint due, Task task) { tasks_.emplace(std::make_pair(due, seq_++), std::move(task)); }
  // Runs the earliest task due at or before `until`; false when none.
  bool runOneDue(TimePoint until);

  FakeClock& clock_;
  std::map<std::pair<TimePoint, std::uint64_t>, Task> tasks_;
  std::map<WatchId, Task> watches_;
  std::uint64_t seq_ = 0;
  WatchId nextWatch_ = 1;
  bool stopped_ = false;
  bool stopRequested_ = false;
  int waits_ = 0;
};

}  // namespace tollgate::platform::memory
