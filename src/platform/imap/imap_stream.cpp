#include "platform/imap/imap_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace tollgate::platform::imap {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = std::chrono::milliseconds(250);

std::string secondsText(std::chrono::milliseconds time) {
  auto tenths = (time.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// The size a literal announcement "{N}" or "{N+}" closing at `brace` in
// `text` gives. SIZE_MAX for a number too long to hold, also where `text`
// no longer shows the "{": the client library reads such a number
// wrapped, and would take it.
std::optional<std::size_t> announcedAt(std::string_view text, std::size_t brace) {
  std::size_t end = brace;
  if (end && text[end - 1] == '+') --end;
  std::size_t digits = end;
  while (digits && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  if (digits == end) return std::nullopt;
  if (end - digits > 18) return SIZE_MAX;
  if (!digits || text[digits - 1] != '{') return std::nullopt;
  return static_cast<std::size_t>(std::strtoull(std::string(text.substr(digits, end - digits)).c_str(), nullptr, 10));
}

// The size a line announces when it ends in "{N}" or "{N+}" (before its
// CR LF): the literal that follows. Blanks and control characters after
// the brace count as the line's end, as they do for the client library.
std::optional<std::size_t> literalAnnounced(std::string_view tail) {
  std::size_t end = tail.size();
  while (end && (static_cast<unsigned char>(tail[end - 1]) <= ' ' || tail[end - 1] == '\x7f')) --end;
  if (!end || tail[end - 1] != '}') return std::nullopt;
  return announcedAt(tail, end - 1);
}

// The size of a literal over `limit` bytes that `text` announces anywhere
// in it: the client library takes "{N}" as a literal whatever follows the
// brace on the line, and sizes its buffer to N before it reads on.
std::optional<std::size_t> literalOver(std::string_view text, std::size_t limit) {
  for (auto brace = text.find('}'); brace != std::string_view::npos; brace = text.find('}', brace + 1))
    if (auto size = announcedAt(text, brace); size && *size > limit) return size;
  return std::nullopt;
}

class GuardedSocket final : public StreamGuard {
 public:
  GuardedSocket(int fd, StopCheck stop) : fd_(fd), stop_(std::move(stop)) {}
  ~GuardedSocket() override {
    if (tls_) gnutls_deinit(tls_);
    if (credentials_) gnutls_certificate_free_credentials(credentials_);
    if (fd_ >= 0) ::close(fd_);
  }
  GuardedSocket(const GuardedSocket&) = delete;
  GuardedSocket& operator=(const GuardedSocket&) = delete;

  void setLimits(const StreamLimits& limits) override {
    limits_ = limits;
    deadline_ = Clock::now() + limits.time;
    received_ = 0;
  }
  const std::string& failure() const override { return failure_; }
  int descriptor() const override { return fd_; }
  bool pending() const override { return tls_ && gnutls_record_check_pending(tls_) > 0; }
  void startTls(const std::string& host) override;

  // Waits until the socket is ready for `events`; false (failed) at the
  // deadline or on a stop.
  bool waitFor(short events);
  ssize_t read(void* buffer, std::size_t count);
  ssize_t write(const void* buffer, std::size_t count);
  carray* certificateChain() const;
  void close() {
    if (tls_ && failure_.empty()) gnutls_bye(tls_, GNUTLS_SHUT_WR);  // non-blocking: a courtesy only
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return false;
  }

 private:
  // Follows the answer's lines and literals over `count` new bytes; false
  // (failed) when they break a limit.
  bool inspect(const char* bytes, std::size_t count);

  int fd_;
  StopCheck stop_;
  gnutls_session_t tls_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  StreamLimits limits_{};
  Clock::time_point deadline_ = Clock::now() + limits_.time;
  std::size_t received_ = 0;
  std::size_t literalLeft_ = 0;  // bytes of a literal still to come
  std::size_t lineLength_ = 0;
  std::string tail_;  // the end of the current line, where "{N}" would be
  std::string failure_;
};

bool GuardedSocket::waitFor(short events) {
  if (!failure_.empty() || fd_ < 0) return false;
  auto quietUntil = Clock::now() + limits_.quiet;
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline_) return fail("the command took longer than " + secondsText(limits_.time));
    if (now >= quietUntil) return fail("the server sent nothing for " + secondsText(limits_.quiet));
    auto slice = std::min<Clock::duration>({kSlice, deadline_ - now, quietUntil - now});
    pollfd watched{fd_, events, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready > 0) return true;  // readable, writable, hung up or in error: the next call says which
    if (ready < 0 && errno != EINTR) return fail(std::string("waiting failed: ") + std::strerror(errno));
    if (stop_ && stop_()) return fail("stopped: the program is shutting down");
  }
}

bool GuardedSocket::inspect(const char* bytes, std::size_t count) {
  received_ += count;
  if (received_ > limits_.budget)
    return fail("the server sent more than " + std::to_string(limits_.budget) + " bytes for one command");
  std::size_t at = 0;
  while (at < count) {
    if (literalLeft_ > 0) {
      auto taken = std::min(literalLeft_, count - at);
      literalLeft_ -= taken;
      at += taken;
      continue;
    }
    auto* newline = static_cast<const char*>(std::memchr(bytes + at, '\n', count - at));
    std::size_t end = newline ? static_cast<std::size_t>(newline - bytes) : count;
    lineLength_ += end - at;
    if (lineLength_ > limits_.maxLine)
      return fail("the server sent a line longer than " + std::to_string(limits_.maxLine) + " bytes");
    tail_.append(bytes + at, end - at);
    if (auto over = literalOver(tail_, limits_.maxLiteral))
      return fail("the server announced " +
                  (*over == SIZE_MAX ? std::string("an endless") : std::to_string(*over) + " bytes of") +
                  " literal where at most " + std::to_string(limits_.maxLiteral) + " were asked for");
    if (tail_.size() > 32) tail_.erase(0, tail_.size() - 32);
    if (!newline) break;
    auto literal = literalAnnounced(tail_);
    tail_.clear();
    lineLength_ = 0;
    at = end + 1;
    if (literal) literalLeft_ = *literal;
  }
  return true;
}

ssize_t GuardedSocket::read(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  for (;;) {
    if (!failure_.empty() || fd_ < 0) return -1;
    if (Clock::now() >= deadline_) return fail("the command took longer than " + secondsText(limits_.time)), -1;
    // Read first, wait only when nothing is there: a bulk transfer then
    // costs one call per read.
    ssize_t got = tls_ ? gnutls_record_recv(tls_, buffer, count) : ::recv(fd_, buffer, count, MSG_DONTWAIT);
    if (got > 0) return inspect(static_cast<const char*>(buffer), static_cast<std::size_t>(got)) ? got : -1;
    if (got == 0 || (tls_ && got == GNUTLS_E_PREMATURE_TERMINATION))
      return fail("the server closed the connection"), -1;
    if (tls_ ? got == GNUTLS_E_INTERRUPTED : errno == EINTR) continue;
    if (tls_ ? got == GNUTLS_E_AGAIN : (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(POLLIN)) return -1;
      continue;
    }
    return fail(tls_ ? std::string("TLS failed: ") + gnutls_strerror(static_cast<int>(got))
                     : std::string("the connection failed: ") + std::strerror(errno)),
           -1;
  }
}

ssize_t GuardedSocket::write(const void* buffer, std::size_t count) {
  auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    if (!failure_.empty() || fd_ < 0) return -1;
    // MSG_NOSIGNAL: a server that hung up is an error here, not SIGPIPE.
    ssize_t sent = tls_ ? gnutls_record_send(tls_, bytes + done, count - done)
                        : ::send(fd_, bytes + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    bool again = tls_ ? (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED)
                      : (sent < 0 && (errno == EAGAIN || errno == EINTR));
    if (!again)
      return fail(tls_ ? std::string("TLS failed: ") + gnutls_strerror(static_cast<int>(sent))
                       : std::string("the connection failed: ") + std::strerror(errno)),
             -1;
    if (!waitFor(POLLOUT)) return -1;
  }
  return static_cast<ssize_t>(count);
}

void GuardedSocket::startTls(const std::string& host) {
  auto failed = [&](const std::string& why) {
    fail("TLS failed: " + why);
    throw Error(errors::kMailStore, failure_);
  };
  if (gnutls_certificate_allocate_credentials(&credentials_) < 0 || gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0)
    failed("no TLS session could be made");
  gnutls_set_default_priority(tls_);
  gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_);
  // The name the server's certificate is checked against is sent along
  // (SNI), unless the host is an address.
  unsigned char address[16];
  if (::inet_pton(AF_INET, host.c_str(), address) != 1 && ::inet_pton(AF_INET6, host.c_str(), address) != 1)
    gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, host.data(), host.size());
  gnutls_transport_set_int(tls_, fd_);
  for (;;) {
    int code = gnutls_handshake(tls_);
    if (code == GNUTLS_E_SUCCESS) return;
    if (gnutls_error_is_fatal(code)) failed(gnutls_strerror(code));
    if (!waitFor(gnutls_record_get_direction(tls_) ? POLLOUT : POLLIN)) throw Error(errors::kMailStore, failure_);
  }
}

carray* GuardedSocket::certificateChain() const {
  if (!tls_) return nullptr;
  unsigned count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(tls_, &count);
  carray* chain = carray_new(count ? count : 1);
  for (unsigned i = 0; chain && peers && i < count; ++i) {
    MMAPString* der = mmap_string_new_len(reinterpret_cast<const char*>(peers[i].data), peers[i].size);
    if (der) carray_add(chain, der, nullptr);
  }
  return chain;
}

GuardedSocket& socketOf(mailstream_low* low) { return *static_cast<GuardedSocket*>(low->data); }

mailstream_low_driver kGuardedDriver = {
    /* mailstream_read */ [](mailstream_low* low, void* buffer, size_t count) { return socketOf(low).read(buffer, count); },
    /* mailstream_write */
    [](mailstream_low* low, const void* buffer, size_t count) { return socketOf(low).write(buffer, count); },
    /* mailstream_close */
    [](mailstream_low* low) {
      socketOf(low).close();
      return 0;
    },
    /* mailstream_get_fd */ [](mailstream_low* low) { return socketOf(low).descriptor(); },
    /* mailstream_free */
    [](mailstream_low* low) {
      delete &socketOf(low);
      std::free(low);
    },
    /* mailstream_cancel */ [](mailstream_low*) {},
    /* mailstream_get_cancel */ nullptr,
    /* mailstream_get_certificate_chain */ [](mailstream_low* low) { return socketOf(low).certificateChain(); },
    /* mailstream_setup_idle */ nullptr,
    /* mailstream_unsetup_idle */ nullptr,
    /* mailstream_interrupt_idle */ nullptr,
};

mailstream* streamOf(std::unique_ptr<GuardedSocket> socket) {
  mailstream_low* low = mailstream_low_new(socket.get(), &kGuardedDriver);
  if (!low) throw Error(errors::kOutOfMemory, "Out of memory");
  socket.release();
  // Bigger than libetpan's 8 KB: a scan's answers come in fewer reads.
  mailstream* stream = mailstream_new(low, 64 * 1024);
  if (!stream) {
    mailstream_low_free(low);
    throw Error(errors::kOutOfMemory, "Out of memory");
  }
  return stream;
}

}  // namespace

mailstream* openGuardedStream(const std::string& host, int port, const StreamLimits& limits, StopCheck stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); code != 0)
    throw Error(errors::kMailStore, gai_strerror(code));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  std::string why = "no address";
  for (auto* address = found; address; address = address->ai_next) {
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) continue;
    auto socket = std::make_unique<GuardedSocket>(fd, stop);
    socket->setLimits(limits);
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = std::strerror(errno);
      continue;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (!socket->waitFor(POLLOUT)) {
      why = socket->failure();
      continue;
    }
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      why = std::strerror(error ? error : errno);
      continue;
    }
    return streamOf(std::move(socket));
  }
  throw Error(errors::kMailStore, why);
}

mailstream* TEST_guardedStreamOver(int fd, const StreamLimits& limits, StopCheck stop) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto socket = std::make_unique<GuardedSocket>(fd, std::move(stop));
  socket->setLimits(limits);
  return streamOf(std::move(socket));
}

StreamGuard* guardOf(mailstream* stream) {
  if (!stream || !stream->low || stream->low->driver != &kGuardedDriver) return nullptr;
  return static_cast<GuardedSocket*>(stream->low->data);
}

}  // namespace tollgate::platform::imap
