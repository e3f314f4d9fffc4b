#include "control/line_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "control/protocol.h"

namespace tollgate::control {

LineChannel::LineChannel(int fd) : fd_(fd) {}

LineChannel::~LineChannel() {
  if (fd_ >= 0) ::close(fd_);
}

LineChannel::LineChannel(LineChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), open_(other.open_), buffer_(std::move(other.buffer_)) {}

std::optional<std::optional<std::vector<std::string>>> LineChannel::takeLine() {
  auto end = buffer_.find('\n');
  if (end == std::string::npos) {
    if (buffer_.size() > kMaxLineBytes) open_ = false;
    return std::nullopt;
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return decodeLine(line);
}

bool LineChannel::fill(int timeoutMs) {
  if (!open_) return false;
  pollfd pfd{fd_, POLLIN, 0};
  int ready;
  do ready = ::poll(&pfd, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t got;
  do got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (got <= 0) {
    open_ = false;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::vector<std::string>> LineChannel::readLine(int timeoutMs) {
  for (;;) {
    if (auto line = takeLine()) return line->value_or(std::vector<std::string>{});
    if (!open_ || !fill(timeoutMs)) return std::nullopt;
  }
}

std::vector<std::optional<std::vector<std::string>>> LineChannel::readAvailable() {
  fill(0);
  std::vector<std::optional<std::vector<std::string>>> lines;
  while (auto line = takeLine()) lines.push_back(std::move(*line));
  return lines;
}

bool LineChannel::writeLine(const std::vector<std::string>& fields) {
  if (!open_) return false;
  std::string line = encodeLine(fields) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL: a caller that hung up must not kill the host with SIGPIPE.
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open_ = false;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tollgate::control
