// The libcurl client against a real HTTP server on 127.0.0.1: failures name
// the host, time-outs hold, hostile requests and replies are refused,
// redirects are followed.
#include "platform/http/curl_http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/error_of.h"
#include "support/http_test_server.h"

namespace tollgate::platform::http {
namespace {

using namespace std::chrono_literals;
using tollgate::testing::HttpTestServer;
using tollgate::testing::ReceivedRequest;

// The fixture holds one CurlHttpClient per test and builds requests to the loopback host on a
// given port, with /v.txt as the default path.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  // No proxy of the machine's may stand between the client and the server.
  void SetUp() override {
    // Cleared because libcurl reads these variables; a proxy set for the machine would otherwise
    // carry the loopback requests.
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }
  HttpRequest requestTo(std::uint16_t port, std::string path = "/v.txt") {
    HttpRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.path = std::move(path);
    return request;
  }
  CurlHttpClient client;
};

TEST_F(CurlHttpClientTest, FailuresNameTheHostAndPort) {
  // Nothing listens on this port, so the connection is refused, and the error must name host:port.
  const auto closed = HttpTestServer::closedPort();
  auto refused = errorOf([&] { client.send(requestTo(closed)); });
  EXPECT_EQ(refused.number(), errors::kHttpCannotConnect);
  EXPECT_NE(refused.description().find("127.0.0.1:" + std::to_string(closed)), std::string::npos)
      << refused.description();

  // This server never answers. With all three deadlines at 100 ms, the send must fail as a timeout
  // well within 3 s.
  HttpTestServer silent([](const ReceivedRequest&) { return std::nullopt; });
  auto request = requestTo(silent.port());
  request.connectTimeout = request.sendTimeout = request.receiveTimeout = 100ms;
  const auto start = std::chrono::steady_clock::now();
  auto timedOut = errorOf([&] { client.send(request); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(timedOut.number(), errors::kHttpTimeout);
  EXPECT_NE(timedOut.description().find("127.0.0.1:" + std::to_string(silent.port())), std::string::npos);
}

TEST_F(CurlHttpClientTest, ARequestThatCouldCarryMoreThanItSaysIsNeverSent) {
  HttpTestServer server([](const ReceivedRequest&) { return HttpTestServer::reply(200, "ok"); });
  struct Case {
    const char* label;
    std::function<void(HttpRequest&)> spoil;
  };
  // Each case spoils one field so that it could smuggle extra URL parts, request lines or headers.
  // The client must refuse each one with kHttpFailed.
  const Case cases[] = {
      {"user name in the host", [](HttpRequest& r) { r.host = "user@127.0.0.1"; }},
      {"path in the host", [](HttpRequest& r) { r.host = "127.0.0.1/x"; }},
      {"empty host", [](HttpRequest& r) { r.host = ""; }},
      {"relative path", [](HttpRequest& r) { r.path = "v.txt"; }},
      {"blank in the path", [](HttpRequest& r) { r.path = "/v.txt HTTP/1.1"; }},
      {"line break in a header", [](HttpRequest& r) { r.headers = {"Accept-Language: en\r\nX-Evil: 1"}; }},
      {"odd method", [](HttpRequest& r) { r.method = "GET /"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto request = requestTo(server.port());
    c.spoil(request);
    EXPECT_EQ(errorOf([&] { client.send(request); }).number(), errors::kHttpFailed);
  }
  // An empty request list shows that every refusal happened before anything reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlHttpClientTest, RepliesBeyondTheLimitFail) {
  HttpTestServer server([](const ReceivedRequest&) { return HttpTestServer::reply(200, std::string(5000, 'x')); });
  auto request = requestTo(server.port());
  // 4096 is below the 5000-byte body, so the read must fail with a description naming the limit.
  request.maxBodyBytes = 4096;
  auto e = errorOf([&] { client.send(request); });
  EXPECT_EQ(e.number(), errors::kHttpFailed);
  EXPECT_NE(e.description().find("larger than 4096 bytes"), std::string::npos) << e.description();

  // At exactly the body's size the limit is met, and the whole body comes back.
  request.maxBodyBytes = 5000;
  EXPECT_EQ(client.send(request).body.size(), 5000u);
}

TEST_F(CurlHttpClientTest, FollowsARedirectAndReturnsOtherStatusesAsTheyCame) {
  HttpTestServer server([](const ReceivedRequest& r) {
    // The client is expected to send HTTP/1.0 request lines. The 302 points to /new.txt, which the
    // client must follow by itself.
    if (r.requestLine == "GET /old.txt HTTP/1.0") return HttpTestServer::reply(302, "", {"Location: /new.txt"});
    if (r.requestLine == "GET /new.txt HTTP/1.0") return HttpTestServer::reply(200, "285,moved");
    return HttpTestServer::reply(404, "missing");
  });
  auto moved = client.send(requestTo(server.port(), "/old.txt"));
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "285,moved");
  // A 404 is not an error: its status and body are returned as sent.
  auto missing = client.send(requestTo(server.port(), "/gone.txt"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "missing");
}

}  // namespace
}  // namespace tollgate::platform::http
