#include "platform/mailbox_url.h"

#include <charconv>

namespace tollgate::platform {

std::optional<MailboxUrl> parseMailboxUrl(const std::string& url, std::string& problem) {
  MailboxUrl store;
  if (url.empty()) return store;
  if (url.starts_with("maildir:")) {
    store.maildir = url.substr(8);
    if (store.maildir.empty()) {
      problem = "the store \"" + url + "\" names no folder (maildir:DIR)";
      return std::nullopt;
    }
    return store;
  }
  store.imap = true;
  store.tls = url.starts_with("imaps://");
  if (!store.tls && !url.starts_with("imap://")) {
    problem = "the store \"" + url + "\" is neither maildir:DIR nor an imaps:// or imap:// URL";
    return std::nullopt;
  }
  std::string rest = url.substr(url.find("://") + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // The last '@' splits user from host, so "a@b@host" gives the user "a@b".
  auto at = rest.rfind('@');
  if (at == std::string::npos || at == 0) {
    problem = "the store URL " + url + " names no user (imaps://user@host)";
    return std::nullopt;
  }
  store.user = rest.substr(0, at);
  if (store.user.find(':') != std::string::npos) {
    problem = "the store URL holds a password; put it in StorePasswordFile or StorePasswordCommand instead";
    return std::nullopt;
  }
  std::string hostPort = rest.substr(at + 1);
  // With no colon, colon is npos and substr keeps the whole text as the host.
  auto colon = hostPort.rfind(':');
  store.host = hostPort.substr(0, colon);
  store.port = store.tls ? 993 : 143;
  if (colon != std::string::npos) {
    std::string port = hostPort.substr(colon + 1);
    // "host:" gives an empty port, and "host:99x" leaves end short of the text; both are rejected,
    // as is 0.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), store.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || store.port < 1 ||
        store.port > 65535) {
      problem = "the port of the store URL " + url + " is no number from 1 to 65535";
      return std::nullopt;
    }
  }
  if (store.host.empty() || store.host.find_first_of("/ ") != std::string::npos) {
    problem = "the store URL " + url + " names no host";
    return std::nullopt;
  }
  return store;
}

}  // namespace tollgate::platform
