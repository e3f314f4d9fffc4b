// A small HTTP client: one request out, the status and body back.
//
//   HttpRequest request{.host = "www.tollgate.example", .path = "/vck/o2007.txt"};
//   request.headers = {"Accept-Language: en"};
//   request.credentials = HttpCredentials{"user", "password"};   // only if the server asks
//   HttpResponse reply = env.http->send(request);
//   if (reply.status == 200) use(reply.body);
//
// Requests go out as HTTP/1.0, always fetched from the server (caches on the
// way are asked not to answer). Proxies come from the environment's proxy
// settings (http_proxy, no_proxy), user name and password of a proxy
// included. Redirects are followed, a few at most.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tollgate::platform {

namespace errors {
// The client cannot work at all (no client, or it could not be set up):
// nothing was sent.
inline constexpr std::int32_t kHttpUnavailable = 12004;
// A time-out ran out (connect, or the exchange after it).
inline constexpr std::int32_t kHttpTimeout = 12002;
// The host name (or the proxy's) could not be resolved.
inline constexpr std::int32_t kHttpNameNotResolved = 12007;
// Nobody accepted the connection.
inline constexpr std::int32_t kHttpCannotConnect = 12029;
// Any other failure of the exchange: a request that cannot be sent (bad
// host or path), a dropped connection, a reply that is not HTTP or is
// larger than the request allows.
inline constexpr std::int32_t kHttpFailed = 12152;
}  // namespace errors

struct HttpCredentials {
  std::string user;
  std::string password;
};

struct HttpRequest {
  // A host name, an IPv4 address or a bracketed IPv6 address.
  std::string host;
  std::uint16_t port = 80;
  // From the "/" on, query included; empty asks for "/".
  std::string path;
  std::string method = "GET";
  std::string userAgent;
  // Header lines ("Name: value"), sent in this order after the client's own.
  std::vector<std::string> headers;
  // Connecting may take at most connectTimeout; the whole request ends
  // after connectTimeout + sendTimeout + receiveTimeout at the latest.
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds sendTimeout{30000};
  std::chrono::milliseconds receiveTimeout{30000};
  // Offered only when the server answers 401, in the scheme it asks for; the
  // request is sent again once with them. A second 401 is the response.
  // Never sent unasked, never logged.
  std::optional<HttpCredentials> credentials;
  // A longer body fails the request (kHttpFailed).
  std::size_t maxBodyBytes = 1024 * 1024;
};

struct HttpResponse {
  int status = 0;    // the final response's status code
  std::string body;  // as received (no decoding)
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends `request` and returns the final response whatever its status
  // (401 and 407 included). Throws Error with one of the numbers above and
  // a message naming the host and port when no response comes back.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

}  // namespace tollgate::platform
