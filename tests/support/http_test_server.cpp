#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "platform/text.h"

namespace tollgate::testing {
namespace {

constexpr std::size_t kMaxRequestBytes = 64 * 1024;

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::to_string(errno));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t boundPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) throw systemError("getsockname");
  return ntohs(address.sin_port);
}

int listeningSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw systemError("socket");
  auto address = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw systemError("bind/listen");
  }
  return fd;
}

// Waits until `fd` is readable; false when the stop pipe fired first.
bool waitReadable(int fd, int stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0)
    if (errno != EINTR) return false;
  return (fds[1].revents & POLLIN) == 0;
}

ReceivedRequest parse(std::string_view head) {
  ReceivedRequest request;
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string line(head.substr(start, end - start));
    start = end + 2;
    if (line.empty()) break;
    if (first)
      request.requestLine = line;
    else
      request.headers.push_back(line);
    first = false;
  }
  return request;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
  for (const auto& line : headers) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && platform::equalsIgnoreCase(line.substr(0, colon), name))
      return platform::trimSpaces(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::vector<std::string> ReceivedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& line : headers) names.push_back(line.substr(0, line.find(':')));
  return names;
}

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = listeningSocket();
  port_ = boundPort(listener_);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw systemError("pipe");
  thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
  (void)!::write(stopPipe_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::serve() {
  while (waitReadable(listener_, stopPipe_[0])) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    ::close(connection);
  }
}

void HttpTestServer::handle(int connection) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestBytes) {
    if (!waitReadable(connection, stopPipe_[0])) return;
    char buffer[4096];
    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  auto request = parse(head);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const auto response = handler_(request);
  if (!response) {
    // Never answers: hold the connection until the server stops.
    pollfd stop{stopPipe_[0], POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  std::string_view rest(*response);
  while (!rest.empty()) {
    const auto sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(connection, SHUT_WR);
}

std::string HttpTestServer::reply(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string text = "HTTP/1.0 " + std::to_string(status) + " Test\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}

std::uint16_t HttpTestServer::closedPort() {
  const int fd = listeningSocket();
  const auto port = boundPort(fd);
  ::close(fd);
  return port;
}

}  // namespace tollgate::testing
