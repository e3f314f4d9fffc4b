/*
 * Implements an owned file descriptor, error texts that name a file, and a write that loops until
 * all the data is out.
 */
#include "platform/message/posix_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tollgate::platform::message {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  // The descriptor is set to -1 before it is closed, so the destructor never closes it a second
  // time.
  return ::close(std::exchange(fd_, -1));
}

std::string failure(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted write is retried; a partial write moves on past the bytes already written.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tollgate::platform::message
