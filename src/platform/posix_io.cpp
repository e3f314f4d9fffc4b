/*
 * Implements the owned descriptor, error texts that name a file, a bounded read that refuses
 * symbolic links and anything that is not a regular file, and a whole write that retries
 * interrupted calls.
 */
#include "platform/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace tollgate::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  return ::close(std::exchange(fd_, -1));
}

std::string failure(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

std::string readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string_view what) {
  std::string named = std::string(what) + " " + path.string();
  // Capitalised because the text opens a sentence: "the contact file /x" becomes "The contact file
  // /x is not a regular file".
  named[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(named[0])));
  // O_NOFOLLOW makes open fail with ELOOP on a final symbolic link, and O_NONBLOCK keeps the open
  // of a FIFO from waiting for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd && errno == ELOOP) throw Error(errors::kMailStore, named + " is a symbolic link");
  if (!fd) throw Error(errors::kFileNotFound, failure("Cannot open " + std::string(what), path.string(), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(errors::kMailStore, failure("Cannot read " + std::string(what), path.string(), errno));
  if (!S_ISREG(st.st_mode)) throw Error(errors::kMailStore, named + " is not a regular file");
  // Size comes from fstat, capped at limit: a 10-byte file with limit 4 reads 4 bytes, and a file
  // that grows after fstat is read only up to its old size.
  std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(errors::kMailStore, failure("Cannot read " + std::string(what), path.string(), errno));
    if (n == 0) break;  // the file shrank while we read it
    got += static_cast<std::size_t>(n);
  }
  // Trims the buffer to the bytes actually read, in case the file shrank.
  bytes.resize(got);
  return bytes;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tollgate::platform
