// One host per mailbox: an exclusive lock on "tollgate.lock" in the
// Maildir, held (flock) for as long as the host lives, the file holding the
// holder's process id. The kernel drops the lock when the process ends in
// any way, so a killed host never leaves the mailbox locked.
//
//   HostLock lock = HostLock::acquire(paths.maildir, "run");   // fails when held
//
// `list` and `sendmail` take no lock: they never load the add-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tollgate::host {

class HostLock {
 public:
  // Takes the lock or fails (HostError, exit 1) with a line naming the
  // running process and the mailbox; `what` names the command refused.
  static HostLock acquire(const std::filesystem::path& maildir, const std::string& what);
  // The process id written by the host that holds the lock now; nothing
  // when no host holds it.
  static std::optional<long> holder(const std::filesystem::path& maildir);

  HostLock(HostLock&& other) noexcept;
  HostLock& operator=(HostLock&&) = delete;
  HostLock(const HostLock&) = delete;
  ~HostLock();

 private:
  explicit HostLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tollgate::host
