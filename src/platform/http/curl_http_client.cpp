/*
 * Turns an HttpRequest into one libcurl easy transfer and the transfer's result into an
 * HttpResponse or an Error. send first checks the host, path, method, agent name and headers, then
 * builds the URL and the header list, sets the options, and collects the body through Body::append
 * under the request's size limit. An overflowing body is reported as kHttpFailed with the limit
 * named; other libcurl failures are mapped by errorNumber and carry libcurl's own detail text when
 * it gave one. Each call makes its own handle, and libcurl's global set-up is done once by the
 * constructor.
 */
#include "platform/http/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace tollgate::platform::http {
namespace {

// Passed to CURLOPT_MAXREDIRS: one redirect more ends the request with a libcurl error, which
// errorNumber turns into kHttpFailed.
constexpr long kMaxRedirects = 5;
// The port left out of the URL; any other port is written into it as host:port.
constexpr std::uint16_t kDefaultPort = 80;

// These deleters free the easy handle and the header list on every exit from send, including
// throws.
struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The "host:port" that every error message names, e.g. "mail.host:8080".
std::string target(const HttpRequest& request) { return request.host + ":" + std::to_string(request.port); }

// The Error for a request refused before anything is sent; it always carries kHttpFailed.
Error refused(const HttpRequest& request, const std::string& why) {
  return Error(errors::kHttpFailed, "Cannot send the HTTP request to " + target(request) + ": " + why);
}

// Characters a plain host may hold; '@', ':', '/', '?' and '#' are all left out.
bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool isIpv6Character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// Anything else in the host would let it carry a user name, a port or a
// path of its own into the URL.
bool isHost(std::string_view host) {
  // The size check rules out "[]". A host such as "[::1" that lacks its closing bracket falls
  // through to the plain check and fails on '['.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return std::all_of(host.begin() + 1, host.end() - 1, isIpv6Character);
  return !host.empty() && std::all_of(host.begin(), host.end(), isHostCharacter);
}

bool isPath(std::string_view path) {
  // An empty path passes here; send then writes "/" in its place.
  if (path.empty()) return true;
  // After the leading slash only printable ASCII passes. Space, control bytes and bytes from 0x7F
  // up fail whether char is signed or not.
  return path.front() == '/' &&
         std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Only upper-case letters pass, so "get" or "M-SEARCH" are refused.
bool isToken(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A CR or LF would let a value end its header line and start another.
bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Runs before the easy handle exists, so a refused request costs no set-up and nothing goes out.
void checkRequest(const HttpRequest& request) {
  if (!isHost(request.host)) throw refused(request, "\"" + request.host + "\" is not a host name");
  if (!isPath(request.path)) throw refused(request, "the path \"" + request.path + "\" is not a URL path");
  if (!isToken(request.method)) throw refused(request, "\"" + request.method + "\" is not a request method");
  if (hasLineBreak(request.userAgent)) throw refused(request, "the agent name holds a line break");
  // The error quotes the header only up to its first line break.
  for (const auto& header : request.headers)
    if (hasLineBreak(header)) throw refused(request, "the header \"" + header.substr(0, header.find_first_of("\r\n")) +
                                                         "\" holds a line break");
}

// libcurl takes 0 as "no time-out"; a request always has one.
long milliseconds(std::chrono::milliseconds duration) { return std::max<long>(1, static_cast<long>(duration.count())); }

// Collects the reply body for CURLOPT_WRITEFUNCTION. limit is the request's maxBodyBytes.
struct Body {
  std::string text;
  std::size_t limit;
  bool overflowed = false;

  static size_t append(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const size_t bytes = size * count;
    // The check runs before appending. With a limit of 10 and 8 bytes held, a 3-byte chunk is
    // refused whole, so text never grows past limit.
    if (body.text.size() + bytes > body.limit) {
      // Recorded so that send can tell this stop from other write errors and report the limit.
      body.overflowed = true;
      return 0;  // makes libcurl stop with a write error
    }
    body.text.append(data, bytes);
    return bytes;
  }
};

// Codes not listed become kHttpFailed, e.g. too many redirects or a dropped connection.
std::int32_t errorNumber(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return errors::kHttpTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return errors::kHttpNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return errors::kHttpCannotConnect;
    default:
      return errors::kHttpFailed;
  }
}

}  // namespace

CurlHttpClient::CurlHttpClient() {
  // call_once runs the global set-up a single time per process, even when clients are built on
  // several threads at once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
  checkRequest(request);
  // A fresh handle for each call, so concurrent sends share no transfer state.
  EasyHandle easy(curl_easy_init());
  if (!easy) throw Error(errors::kHttpUnavailable, "Cannot set up an HTTP request to " + target(request));
  CURL* c = easy.get();

  const std::string url = "http://" + (request.port == kDefaultPort ? request.host : target(request)) +
                          (request.path.empty() ? std::string("/") : request.path);
  // HTTP/1.0 caches know only Pragma; it keeps proxies from answering for
  // the server.
  HeaderList headers(curl_slist_append(nullptr, "Pragma: no-cache"));
  // curl_slist_append returns the list's head, or null on failure. On null the old list is still
  // owned by headers and is freed when the throw unwinds.
  for (const auto& header : request.headers) {
    curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
    if (!longer) throw Error(errors::kOutOfMemory, "Cannot build the HTTP request to " + target(request));
    // reset alone would free the old pointer, which is still the head of the grown list. release
    // first drops ownership without freeing anything.
    headers.release();
    headers.reset(longer);
  }
  Body body{.text = {}, .limit = request.maxBodyBytes};
  // libcurl writes a detail message here on failure. It starts empty, so the error path falls back
  // to curl_easy_strerror when nothing was written.
  char errorText[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only plain http is allowed for the first request.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  // A redirect may lead to the https address of the same file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // GET is libcurl's default. Any other token replaces the method name in the request line.
  if (request.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connectTimeout));
  // The whole transfer is limited to the sum of the three; with the defaults that is 30000 + 30000
  // + 30000 = 90000 ms.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   milliseconds(request.connectTimeout + request.sendTimeout + request.receiveTimeout));
  if (request.credentials) {
    // With more than one scheme allowed libcurl first asks without
    // credentials and answers a 401 in the scheme the server names, once;
    // they are never sent unasked, and not to another host after a
    // redirect.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.credentials->user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.credentials->password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Body::append);
  // libcurl passes this pointer back to Body::append as its user argument.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // Keeps libcurl from using signals for its time-outs, which matters when several threads send at
  // once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

  // Blocks until the whole exchange, redirects and any authentication round included, ends or
  // fails.
  const CURLcode code = curl_easy_perform(c);
  // Checked before code: the refused chunk also shows up as a write error, which would otherwise
  // be reported without the size.
  if (body.overflowed)
    throw Error(errors::kHttpFailed, "The reply from " + target(request) + " is larger than " +
                                         std::to_string(request.maxBodyBytes) + " bytes");
  if (code != CURLE_OK)
    throw Error(errorNumber(code), "HTTP request to " + target(request) + " failed: " +
                                       (errorText[0] ? errorText : curl_easy_strerror(code)));
  long status = 0;
  // The status of the last response after redirects. A 401 or 407 comes back here as a status, not
  // as an Error.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{.status = static_cast<int>(status), .body = std::move(body.text)};
}

}  // namespace tollgate::platform::http
