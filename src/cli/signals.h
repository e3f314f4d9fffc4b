// SIGINT and SIGTERM turned into an event of the loop: the handler only
// writes a byte into a pipe (all a signal handler may safely do) and the
// loop, watching the pipe, calls `onSignal` on its own thread.
//
//   StopSignals signals;                  // catches from now on
//   signals.attach(loop, [&] { loop.stop(); });
//   loop.run();
//
// A signal that came before attach is delivered right after it. Detach
// before the loop goes; destroying the object restores the default actions.
#pragma once

#include <functional>

#include "platform/event_loop.h"

namespace tollgate::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void attach(platform::EventLoop& loop, std::function<void()> onSignal);
  void detach();
  // True once a signal came.
  bool received() const;
  // Stops as a signal would once `seconds` have passed (SIGALRM).
  void stopAfter(unsigned seconds);
  // True when that time came.
  bool timedOut() const;

 private:
  platform::EventLoop* loop_ = nullptr;
  platform::EventLoop::WatchId watch_ = 0;
};

}  // namespace tollgate::cli
