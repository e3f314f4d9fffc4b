/*
 * Turns a stream socket into protocol lines without blocking beyond a given time. Received bytes
 * collect in buffer_ through fill, and takeLine cuts complete lines off its front. Written lines
 * collect in output_, and flush sends what the socket takes at once; fill also flushes while it
 * waits. close() only clears open_, and the destructor closes the descriptor.
 */
#include "control/line_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "control/protocol.h"

namespace tollgate::control {

LineChannel::LineChannel(int fd, std::size_t maxPending) : fd_(fd), maxPending_(maxPending) {}

LineChannel::~LineChannel() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from channel holds -1, so only one destructor closes the socket.
LineChannel::LineChannel(LineChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      open_(other.open_),
      maxPending_(other.maxPending_),
      buffer_(std::move(other.buffer_)),
      output_(std::move(other.output_)) {}

// Outer nothing means no complete line yet; inner nothing means a line that did not decode.
std::optional<std::optional<std::vector<std::string>>> LineChannel::takeLine() {
  auto end = buffer_.find('\n');
  if (end == std::string::npos) {
    if (buffer_.size() > kMaxLineBytes) close();
    return std::nullopt;
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return decodeLine(line);
}

bool LineChannel::flush() {
  std::size_t sent = 0;
  while (open_ && sent < output_.size()) {
    // MSG_NOSIGNAL: a peer that hung up must not kill us with SIGPIPE.
    ssize_t n = ::send(fd_, output_.data() + sent, output_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) close();
    else sent += static_cast<std::size_t>(n);
  }
  output_.erase(0, sent);
  return sent > 0;
}

bool LineChannel::fill(int timeoutMs) {
  if (!open_) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A time-out of 0 or -1 goes to poll as given. A positive one is recomputed from the deadline
    // each round, so rounds woken only to send do not extend it.
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(left > 0 ? left : 0);
    }
    pollfd pfd{fd_, static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0};
    int ready = ::poll(&pfd, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (pfd.revents & POLLOUT) flush();
    if (!open_) return false;
    if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) break;
    if (wait == 0) return false;
  }
  char chunk[4096];
  ssize_t got;
  // One recv of at most 4096 bytes; EAGAIN counts as success with nothing added, and end of stream
  // closes the channel.
  do got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (got <= 0) {
    close();
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::vector<std::string>> LineChannel::readLine(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A line already buffered is returned even after the channel closed.
    if (auto line = takeLine()) return line->value_or(std::vector<std::string>{});
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      wait = static_cast<int>(left);
    }
    if (!open_ || !fill(wait)) return std::nullopt;
  }
}

std::vector<std::optional<std::vector<std::string>>> LineChannel::readAvailable(bool* received) {
  const auto before = buffer_.size();
  // At most one chunk is read here, so a larger burst needs further calls.
  fill(0);
  if (received) *received = buffer_.size() != before;
  std::vector<std::optional<std::vector<std::string>>> lines;
  while (auto line = takeLine()) lines.push_back(std::move(*line));
  return lines;
}

bool LineChannel::writeLine(const std::vector<std::string>& fields) {
  if (!open_) return false;
  output_ += encodeLine(fields);
  output_ += '\n';
  flush();
  // With the default limit, the write that leaves more than 1 MiB unsent closes the channel.
  if (output_.size() > maxPending_) close();
  return open_;
}

}  // namespace tollgate::control
