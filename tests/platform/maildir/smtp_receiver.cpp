#include "smtp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tollgate::platform::maildir::testing {

namespace {

// Shifts six bits per alphabet character into an accumulator and emits a byte whenever eight or
// more are pending. Characters outside the alphabet, such as '=' padding or whitespace, are
// skipped. Four characters give 24 bits and so three bytes; two give 12 bits, which is one byte
// with four bits left over and dropped.
std::string decodeBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    auto at = alphabet.find(c);
    if (at == std::string::npos) continue;
    // Only the low count bits are still pending; higher bits may shift out of the unsigned, which
    // does no harm because the output takes just the eight bits above count.
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Reads lines ending in CR LF from a socket.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Returns the next line without its CR LF, reading 4096-byte chunks until one appears; bytes
  // after the line stay buffered for the next call. Returns false at end of stream or on a read
  // error, so an unterminated last line is never returned.
  bool next(std::string& line) {
    for (;;) {
      auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      auto n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

void reply(int fd, const std::string& text) {
  auto line = text + "\r\n";
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
}

// Returns the text between the first '<' and the first '>', or an empty string when either is
// absent; "MAIL FROM:<x>" gives "x".
std::string argumentOf(const std::string& line) {
  auto open = line.find('<'), close = line.find('>');
  return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// Uppercases only as many leading characters as the command has, so "ehlo client" matches "EHLO";
// a line shorter than the command cannot match, and the command itself must be given in uppercase.
bool startsWith(const std::string& line, const char* command) {
  std::string upper;
  for (char c : line.substr(0, std::string(command).size())) upper += static_cast<char>(std::toupper(c));
  return upper == command;
}

}  // namespace

SmtpReceiver::SmtpReceiver(Options options) : options_(std::move(options)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at zero so the kernel picks a free one; getsockname reads it back into
  // address for port_ and url().
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  // Started last so serve runs only once listener_ and port_ are set.
  thread_ = std::thread([this] { serve(); });
}

SmtpReceiver::~SmtpReceiver() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<SmtpReceiver::Mail> SmtpReceiver::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> SmtpReceiver::logins() {
  std::lock_guard lock(mutex_);
  return logins_;
}

// Polls with a 50 ms timeout so stop_ is rechecked at least that often while idle; sessions run
// inline on this thread, so a second client waits in the listen backlog.
void SmtpReceiver::serve() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    session(fd);
    ::close(fd);
  }
}

void SmtpReceiver::session(int fd) {
  LineReader reader(fd);
  Mail mail;
  // With no user configured, AUTH is not advertised and MAIL FROM is accepted at once.
  bool authenticated = options_.user.empty();
  reply(fd, "220 127.0.0.1 test ESMTP");
  for (std::string line; reader.next(line);) {
    if (startsWith(line, "EHLO")) {
      reply(fd, "250-127.0.0.1");
      if (!options_.user.empty()) reply(fd, "250-AUTH PLAIN");
      reply(fd, "250 8BITMIME");
    } else if (startsWith(line, "HELO") || startsWith(line, "NOOP") || startsWith(line, "RSET")) {
      reply(fd, "250 OK");
    } else if (startsWith(line, "AUTH PLAIN")) {
      // "AUTH PLAIN " is 11 characters; anything after it is the initial response, otherwise an
      // empty 334 challenge is sent and the next line is taken as the credentials.
      auto encoded = line.size() > 11 ? line.substr(11) : std::string();
      if (encoded.empty()) {
        reply(fd, "334 ");
        if (!reader.next(encoded)) return;
      }
      auto plain = decodeBase64(encoded);  // authzid NUL user NUL password
      // Splits on the first two NULs; the leading authzid is ignored.
      auto first = plain.find('\0'), second = plain.find('\0', first + 1);
      auto user = plain.substr(first + 1, second - first - 1), password = plain.substr(second + 1);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the comparison, so failed attempts appear in logins() too.
        logins_.push_back(user + ":" + password);
      }
      authenticated = user == options_.user && password == options_.password;
      reply(fd, authenticated ? "235 2.7.0 Authentication successful" : "535 5.7.8 Authentication failed");
    } else if (startsWith(line, "MAIL FROM:")) {
      if (!authenticated) {
        reply(fd, "530 5.7.0 Authentication required");
        continue;
      }
      // MAIL FROM starts a fresh transaction, dropping recipients and data from any earlier one.
      mail = Mail{argumentOf(line), {}, {}};
      reply(fd, "250 OK");
    } else if (startsWith(line, "RCPT TO:")) {
      if (options_.rejectRecipients) {
        reply(fd, "550 5.1.1 No such user here");
        continue;
      }
      mail.recipients.push_back(argumentOf(line));
      reply(fd, "250 OK");
    } else if (startsWith(line, "DATA")) {
      reply(fd, "354 End data with <CR><LF>.<CR><LF>");
      // Reads until a line holding a single dot; a leading doubled dot loses one dot, and each
      // kept line gets its CR LF back. End of stream also ends the loop, and the message is still
      // stored.
      for (std::string data; reader.next(data) && data != ".";) mail.data += (data.rfind("..", 0) == 0 ? data.substr(1) : data) + "\r\n";
      {
        std::lock_guard lock(mutex_);
        // mail is not reset here, so a second DATA without a new MAIL FROM stores the same
        // envelope again with more data appended.
        received_.push_back(mail);
      }
      reply(fd, "250 OK queued");
    } else if (startsWith(line, "QUIT")) {
      reply(fd, "221 Bye");
      return;
    } else {
      reply(fd, "502 Command not implemented");
    }
  }
}

}  // namespace tollgate::platform::maildir::testing
