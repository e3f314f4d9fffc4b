// HttpClient over libcurl: one easy handle per request, HTTP/1.0, proxies
// from the environment, credentials offered only when the server asks.
//
//   CurlHttpClient client;
//   auto reply = client.send({.host = "www.tollgate.example", .path = "/vck/o2007.txt"});
//
// Safe to use from several threads at once (each request has its own
// handle). Nothing is logged; the credentials are handed to libcurl and
// nowhere else.
#pragma once

#include "platform/http.h"

namespace tollgate::platform::http {

class CurlHttpClient final : public HttpClient {
 public:
  // Initialises libcurl once per process.
  CurlHttpClient();

  // See HttpClient. Before anything is sent, throws kHttpFailed (naming the
  // host) for a host that is not a host name or address, a path that does
  // not begin with "/" or holds blanks or control characters, a method that
  // is not a token, and a header with a line break in it.
  HttpResponse send(const HttpRequest& request) override;
};

}  // namespace tollgate::platform::http
