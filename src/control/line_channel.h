// One end of a control connection: a stream socket read and written as the
// protocol's lines (protocol.h). Used by the server and the client alike.
//
// Nothing here blocks beyond the time it is given: lines written wait in
// the channel until the peer takes them, and a peer that lets more than the
// channel's limit wait closes it (a caller that sends requests and never
// reads must not hold the host). Reading flushes what waits meanwhile.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tollgate::control {

// Output a peer may leave unread before the channel closes: a few of the
// longest lines.
inline constexpr std::size_t kMaxPendingBytes = 1024 * 1024;

class LineChannel {
 public:
  // Takes ownership of the connected socket `fd`.
  explicit LineChannel(int fd, std::size_t maxPending = kMaxPendingBytes);
  ~LineChannel();
  LineChannel(LineChannel&& other) noexcept;
  LineChannel& operator=(LineChannel&&) = delete;
  LineChannel(const LineChannel&) = delete;

  int fd() const { return fd_; }
  // False once the peer hung up, a read or write failed, a line grew
  // beyond kMaxLineBytes, or the peer left too much output unread.
  bool open() const { return open_; }
  // Whether written lines still wait for the peer to take them.
  bool pending() const { return !output_.empty(); }

  // The next line's fields, waiting at most `timeoutMs` (-1: no limit) and
  // sending what waits meanwhile. Nothing on time-out, end of stream or
  // failure (then open() is false); an empty vector for a line that does
  // not decode.
  std::optional<std::vector<std::string>> readLine(int timeoutMs);
  // Reads what has arrived without waiting; returns the complete lines.
  // Sets `received` when any byte came.
  std::vector<std::optional<std::vector<std::string>>> readAvailable(bool* received = nullptr);
  // Queues one line and sends what the peer takes at once, without
  // waiting; false (and closed) when the peer is gone or the output waiting
  // for it would pass the limit.
  bool writeLine(const std::vector<std::string>& fields);
  // Sends what waits without waiting; true when some of it went.
  bool flush();

 private:
  std::optional<std::optional<std::vector<std::string>>> takeLine();
  // Waits at most `timeoutMs` for input (and for room for pending output);
  // false on time-out or when the channel closed.
  bool fill(int timeoutMs);
  void close() { open_ = false; }

  int fd_ = -1;
  bool open_ = true;
  std::size_t maxPending_;
  std::string buffer_;
  std::string output_;
};

}  // namespace tollgate::control
