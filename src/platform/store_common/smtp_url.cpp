#include "platform/store_common/smtp_url.h"

#include "platform/server_access.h"

namespace tollgate::platform::store_common {

namespace {

// The host part of an SMTP URL: "[::1]" gives "::1".
std::string urlHost(const std::string& url) {
  auto start = url.find("://");
  if (start == std::string::npos) return {};
  std::string rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with("[")) return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

bool isSmtpUrl(const std::string& url) { return url.starts_with("smtp://") || url.starts_with("smtps://"); }

TransportOptions smtpTransport(const std::string& url) {
  TransportOptions transport;
  transport.kind = TransportOptions::Kind::Smtp;
  transport.url = url;
  transport.requireTls = !(url.starts_with("smtp://") && isLoopbackHost(urlHost(url)));
  return transport;
}

}  // namespace tollgate::platform::store_common
