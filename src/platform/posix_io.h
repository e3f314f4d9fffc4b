// Small POSIX helpers of the adapters (the Maildir folders and files, the
// side store, MIME files, the programs the platform runs): an owned file
// descriptor, error texts that name the file, a safe read of a regular file
// and a whole write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tollgate::platform {

// Owns a file descriptor; closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Closes now and returns what close(2) returned (a late write error shows here).
  int close();

 private:
  int fd_ = -1;
};

// "<what> <path>: <strerror(errno)>", for the description of an Error.
std::string failure(std::string_view what, const std::string& path, int error);

// At most the first `limit` bytes of the regular file `path`. A symbolic
// link is not followed and a FIFO is not waited on: a link planted where a
// file is expected must not make its target's content leave the machine, and
// a FIFO must not hang the reader. Throws Error naming the path and `what`
// the file is ("the contact file").
std::string readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string_view what);

// Writes all of `data`; returns false with errno set on failure.
bool writeAll(int fd, std::string_view data);

}  // namespace tollgate::platform
