// The bytes under an IMAP session: a socket of our own (with TLS through
// GnuTLS when asked) handed to libetpan as its stream, so that no read waits
// past the current command's deadline or takes in more than the command may
// receive. libetpan stays inside imap_stream.cpp and imap_connection.cpp.
//
//   auto* stream = openGuardedStream(host, port, limits, stop);  // Error when it cannot connect
//   mailimap_connect(session, stream);                          // libetpan owns it from here
//   guardOf(stream).setLimits({.time = 60s, .maxLiteral = 10 << 20});
//   ... a libetpan command ...
//   if (failed) reason = guardOf(stream).failure();
//
// Why not libetpan's own socket: it takes end-of-file for "no data yet" (a
// server that closes in the middle of a literal makes it spin for ever), it
// allocates a literal's announced size before a byte of it arrives, it
// grows a line until the line ends, and its waits cannot be stopped. Here
// every read
//   - waits in slices of at most 250 ms until the command's deadline; after
//     a slice without data (or a signal) it asks `stop`, so a stop ends any
//     wait within a slice while data that flows is never cut;
//   - takes end-of-file and a reset for the failures they are;
//   - follows the shape of the server's answer (lines, `{N}` literals) and
//     refuses a literal above `maxLiteral`, a line above `maxLine` and, in
//     all, more than `budget` bytes for one command, before libetpan sees
//     the bytes that announce them: nothing that size is ever allocated.
// A refusal is a read error for libetpan (its command fails); failure()
// says why, and the stream stays failed: the connection must be made anew.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct _mailstream;

namespace tollgate::platform::imap {

// True when the program was asked to stop: waits end then.
using StopCheck = std::function<bool()>;

struct StreamLimits {
  std::chrono::milliseconds time{60000};   // for the whole command, from setLimits on
  std::chrono::milliseconds quiet{60000};  // the longest wait for the next byte
  std::size_t maxLiteral = 1 << 20;
  std::size_t maxLine = 8 << 20;  // a UID SEARCH answer over a big folder is one long line
  std::size_t budget = 64 << 20;
};

class StreamGuard {
 public:
  virtual ~StreamGuard() = default;
  // Limits for the next command; its deadline starts now and its byte count
  // at zero.
  virtual void setLimits(const StreamLimits& limits) = 0;
  // Why the stream failed ("" while it has not).
  virtual const std::string& failure() const = 0;
  // Starts TLS on the connection (after STARTTLS, or at once for imaps),
  // within the current deadline. The peer is not checked here: the caller
  // checks the chain libetpan hands out (mailstream_get_certificate_chain).
  // Throws Error.
  virtual void startTls(const std::string& host) = 0;
  virtual int descriptor() const = 0;
  // Whether bytes already arrived that a poll on descriptor() will not
  // announce (decrypted TLS records).
  virtual bool pending() const = 0;
};

// Connects to host:port within limits.time, asking `stop` while it waits.
// The stream belongs to the caller until mailimap_connect takes it (free it
// with mailstream_close otherwise). Throws Error with the reason.
_mailstream* openGuardedStream(const std::string& host, int port, const StreamLimits& limits, StopCheck stop);
// The guard of a stream made by openGuardedStream (nothing for any other).
StreamGuard* guardOf(_mailstream* stream);

// For tests and fuzzing: a stream over a socket already connected (this
// takes it over).
_mailstream* TEST_guardedStreamOver(int fd, const StreamLimits& limits, StopCheck stop);

}  // namespace tollgate::platform::imap
