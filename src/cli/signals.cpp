/*
 * Turns SIGINT, SIGTERM and an optional SIGALRM timeout into a readable event. Each handler sets
 * an atomic flag, asks the poll loop to stop and writes one byte into a non-blocking pipe. The
 * loop's watch on the pipe's read end then drains it and runs the caller's callback on the loop's
 * thread. The pipe ends and flags live in file-level variables, so a second object would replace
 * the first's pipe.
 */
#include "cli/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "host/paths.h"

namespace tollgate::cli {

using namespace host;

namespace {

int pipeRead = -1;
int pipeWrite = -1;
std::atomic<bool> signalled{false};
std::atomic<bool> alarmed{false};

void onStopSignal(int) {
  signalled = true;
  // Long work (a scan, the Outbox) sees it between two messages.
  platform::PollEventLoop::requestStopFromSignal();
  // write may change errno; saving and restoring it keeps the interrupted code's value. A full
  // pipe only makes this write fail, which loses nothing because the loop drains the pipe anyway.
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] auto written = ::write(pipeWrite, &byte, 1);
  errno = saved;
}

void onAlarm(int) {
  alarmed = true;
  onStopSignal(SIGALRM);
}

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by these signals resume rather than fail.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fail("cannot create the signal pipe");
  pipeRead = fds[0];
  pipeWrite = fds[1];
  // Only the stop flag is reset here; alarmed is reset by stopAfter.
  signalled = false;
  setHandler(SIGINT, onStopSignal);
  setHandler(SIGTERM, onStopSignal);
}

StopSignals::~StopSignals() {
  ::alarm(0);
  setHandler(SIGALRM, SIG_DFL);
  setHandler(SIGINT, SIG_DFL);
  setHandler(SIGTERM, SIG_DFL);
  ::close(pipeRead);
  ::close(pipeWrite);
  pipeRead = pipeWrite = -1;
}

void StopSignals::attach(platform::EventLoop& loop, std::function<void()> onSignal) {
  loop_ = &loop;
  watch_ = loop.watchReadable(pipeRead, [onSignal = std::move(onSignal)] {
    char bytes[16];
    // Reads until the non-blocking pipe is empty, so several signals that arrive before the loop
    // wakes give a single callback.
    while (::read(pipeRead, bytes, sizeof bytes) > 0) {
    }
    onSignal();
  });
}

void StopSignals::detach() {
  if (loop_) loop_->unwatch(watch_);
  loop_ = nullptr;
}

bool StopSignals::received() const { return signalled; }

void StopSignals::stopAfter(unsigned seconds) {
  // A later call replaces any alarm still pending, since alarm keeps one timer per process.
  alarmed = false;
  setHandler(SIGALRM, onAlarm);
  ::alarm(seconds);
}

bool StopSignals::timedOut() const { return alarmed; }

}  // namespace tollgate::cli
