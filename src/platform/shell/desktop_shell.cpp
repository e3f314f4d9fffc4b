/*
 * Starts the desktop opener through posix_spawnp with the link as its only argument, in a child
 * whose signal mask and dispositions are reset. A detached thread then waits for that child, so
 * the call returns at once.
 */
#include "platform/shell/desktop_shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/error.h"

extern char** environ;

namespace tollgate::platform::shell {
namespace {

// Spawn attributes that give the opener a clean signal state: the host may
// block or ignore signals for its own event handling, and a browser started
// under such a mask misbehaves.
class SpawnAttributes {
 public:
  // The empty mask unblocks every signal in the child, and setting all signals to default undoes
  // any the host ignores.
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

void reapWhenDone(pid_t pid) {
  std::thread([pid] {
    // Retries only when a signal interrupts the wait; any other failure ends the thread.
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

DesktopShell::DesktopShell(std::string opener) : opener_(std::move(opener)) {}

void DesktopShell::openUrl(const std::string& url) {
  // An empty url passes this check and is handed on as an empty argument.
  if (!url.empty() && url.front() == '-')
    throw Error(errors::kInvalidProcedureCall,
                "Refusing to pass \"" + url + "\" to " + opener_ + ": it would be read as an option");
  std::vector<char*> argv{const_cast<char*>(opener_.c_str()), const_cast<char*>(url.c_str()), nullptr};
  SpawnAttributes attributes;
  pid_t pid = 0;
  // No file actions are given, so the child inherits every descriptor not marked close-on-exec.
  // PATH is searched when opener_ has no slash.
  int rc = posix_spawnp(&pid, opener_.c_str(), nullptr, attributes.get(), argv.data(), environ);
  // posix_spawnp returns the error number instead of setting errno; ENOENT means the opener was
  // not found.
  if (rc != 0)
    throw Error(rc == ENOENT ? errors::kFileNotFound : errors::kInvalidProcedureCall,
                "Cannot start " + opener_ + " to open " + url + ": " + std::strerror(rc));
  reapWhenDone(pid);
}

}  // namespace tollgate::platform::shell
