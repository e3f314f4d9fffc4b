// HttpTestServer: a tiny HTTP server on 127.0.0.1 for tests. It serves one
// connection at a time on its own thread, records every request, and answers
// each with what the test's handler returns (then closes the connection).
//
//   HttpTestServer server([](const ReceivedRequest&) { return HttpTestServer::reply(200, "285,new"); });
//   client.send({.host = "127.0.0.1", .port = server.port(), .path = "/vck/o2007.txt"});
//   EXPECT_EQ(server.requests().at(0).requestLine, "GET /vck/o2007.txt HTTP/1.0");
//
// A handler that returns nothing never answers: the connection stays open,
// unread, until the server is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tollgate::testing {

struct ReceivedRequest {
  std::string requestLine;           // "GET /path HTTP/1.0"
  std::vector<std::string> headers;  // "Name: value", in the order received
  // The value of the first header of that name (case ignored).
  std::optional<std::string> header(const std::string& name) const;
  // The header names in the order received.
  std::vector<std::string> headerNames() const;
};

class HttpTestServer {
 public:
  using Handler = std::function<std::optional<std::string>(const ReceivedRequest&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<ReceivedRequest> requests() const;

  // A whole HTTP/1.0 response with Content-Length and the extra header lines.
  static std::string reply(int status, const std::string& body, const std::vector<std::string>& headers = {});
  // A port on 127.0.0.1 where nobody listens.
  static std::uint16_t closedPort();

 private:
  void serve();
  void handle(int connection);

  Handler handler_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace tollgate::testing
