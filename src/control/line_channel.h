// One end of a control connection: a stream socket read and written as the
// protocol's lines (protocol.h). Used by the server and the client alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tollgate::control {

class LineChannel {
 public:
  // Takes ownership of the connected socket `fd`.
  explicit LineChannel(int fd);
  ~LineChannel();
  LineChannel(LineChannel&& other) noexcept;
  LineChannel& operator=(LineChannel&&) = delete;
  LineChannel(const LineChannel&) = delete;

  int fd() const { return fd_; }
  // False once the peer hung up, a read or write failed, or a line grew
  // beyond kMaxLineBytes.
  bool open() const { return open_; }

  // The next line's fields, waiting at most `timeoutMs` (-1: no limit).
  // Nothing on time-out, end of stream or failure (then open() is false);
  // an empty vector for a line that does not decode.
  std::optional<std::vector<std::string>> readLine(int timeoutMs);
  // Reads what has arrived without waiting; returns the complete lines.
  std::vector<std::optional<std::vector<std::string>>> readAvailable();
  // Writes one line; false (and closed) when the peer is gone.
  bool writeLine(const std::vector<std::string>& fields);

 private:
  std::optional<std::optional<std::vector<std::string>>> takeLine();
  bool fill(int timeoutMs);

  int fd_ = -1;
  bool open_ = true;
  std::string buffer_;
};

}  // namespace tollgate::control
