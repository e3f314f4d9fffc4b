#include "host/host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/paths.h"

namespace tollgate::host {

namespace {

constexpr const char* kLockFile = "tollgate.lock";

std::filesystem::path lockPath(const std::filesystem::path& maildir) { return maildir / kLockFile; }

// A host that was just killed may leave the lock to a child it forked to
// send mail (the lock's descriptor is shared until the child's exec); the
// kernel kills that child at once, so a lock still held after a short wait
// belongs to a running host.
bool lockWithin(int fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<long> readPid(int fd) {
  char text[32] = {};
  ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

std::string runningHost(std::optional<long> pid) {
  return pid ? "process " + std::to_string(*pid) : "another process";
}

}  // namespace

HostLock HostLock::acquire(const std::filesystem::path& maildir, const std::string& what) {
  const auto path = lockPath(maildir);
  // A link planted in the lock's place would have the host truncate and
  // write whatever file it points to.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 && errno == ELOOP) fail("the lock file " + path.string() + " is a symbolic link; remove it");
  if (fd < 0) fail("cannot open the lock file " + path.string() + ": " + std::strerror(errno));
  HostLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail("the lock file " + path.string() + " is not a regular file");
  if (!lockWithin(fd, std::chrono::milliseconds(500))) {
    if (errno == EWOULDBLOCK)
      fail("cannot " + what + ": a tollgate host (" + runningHost(readPid(fd)) + ") is running on " +
           maildir.string());
    fail("cannot lock " + path.string() + ": " + std::strerror(errno));
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    fail("cannot write the lock file " + path.string() + ": " + std::strerror(errno));
  return lock;
}

std::optional<long> HostLock::holder(const std::filesystem::path& maildir) {
  int fd = ::open(lockPath(maildir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<long> pid;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) pid = readPid(fd).value_or(0);
  ::close(fd);
  return pid;
}

HostLock::HostLock(HostLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HostLock::~HostLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tollgate::host
