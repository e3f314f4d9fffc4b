#include "platform/postgres/postgres_target.h"

#include <cctype>
#include <string_view>

#include "platform/error.h"
#include "platform/text.h"

namespace tollgate::platform::postgres {

namespace {

// Marked noreturn, so each check can call it without a return or else branch after it.
[[noreturn]] void refuse(const std::string& url, const std::string& why) {
  throw Error(errors::kInvalidProcedureCall, "Cannot use the state database " + url + ": " + why);
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

bool isPlainName(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isNameChar(c)) return false;
  return true;
}

// Used only for the schema. It must be 1 to 63 bytes of letters, digits and '_' and must not start
// with a digit: "ann_2" passes, while "2ann" and "ann-x" are refused.
bool isSafeIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 63 || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

}  // namespace

std::string PostgresTarget::text() const {
  // A colon in the host means an IPv6 address, which gets its brackets back so the port colon
  // stays apart: host "::1" and port 5432 give "...@[::1]:5432/...".
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(kUrlScheme) + user + "@" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" +
         database + "?schema=" + schema;
}

bool isPostgresUrl(const std::string& text) {
  const std::string_view scheme(kUrlScheme);
  return text.size() >= scheme.size() && equalsIgnoreCase(std::string_view(text).substr(0, scheme.size()), scheme);
}

PostgresTarget parsePostgresUrl(const std::string& url) {
  // The URL as shown in messages: everything before the host, where a
  // password would sit, is left out.
  const auto at = url.find('@');
  const std::string shown = at == std::string::npos ? url : kUrlScheme + url.substr(at + 1);
  if (!isPostgresUrl(url)) refuse(shown, "the URL must start with postgresql://");
  std::string_view rest(url);
  rest.remove_prefix(std::string_view(kUrlScheme).size());

  PostgresTarget target;
  const auto userEnd = rest.find('@');
  if (userEnd == std::string_view::npos) refuse(shown, "it names no user (postgresql://USER@HOST/DATABASE?schema=SCHEMA)");
  const auto userInfo = rest.substr(0, userEnd);
  // A colon in the user part is refused before the name check, so the message says a password was
  // given rather than that the name is bad.
  if (userInfo.find(':') != std::string_view::npos)
    refuse(shown, "a password does not belong in the URL; give a password file or command");
  if (!isPlainName(userInfo)) refuse(shown, "the user name may hold only letters, digits, '_', '-' and '.'");
  target.user = std::string(userInfo);
  rest.remove_prefix(userEnd + 1);

  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) refuse(shown, "it names no database");
  auto hostPort = rest.substr(0, slash);
  rest.remove_prefix(slash + 1);
  std::string_view portText;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) refuse(shown, "the IPv6 address has no closing bracket");
    // An empty pair "[]" leaves the host empty and is refused further down with "it names no
    // host".
    target.host = std::string(hostPort.substr(1, close - 1));
    auto after = hostPort.substr(close + 1);
    if (!after.empty() && after.front() != ':') refuse(shown, "unexpected text after the host");
    if (!after.empty()) portText = after.substr(1);
    for (char c : target.host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') refuse(shown, "a bad IPv6 address");
  } else {
    const auto colon = hostPort.find(':');
    // With no colon, substr(0, npos) takes the whole host and port text as the host.
    target.host = std::string(hostPort.substr(0, colon));
    if (colon != std::string_view::npos) portText = hostPort.substr(colon + 1);
    if (!isPlainName(target.host)) refuse(shown, "it names no valid host");
  }
  if (target.host.empty()) refuse(shown, "it names no host");
  // Refuses "db:/mail", a plain host with a colon and nothing after it.
  if (hostPort.find(':') != std::string_view::npos && hostPort.front() != '[' && portText.empty())
    refuse(shown, "the port is empty");
  if (!portText.empty()) {
    int port = 0;
    for (char c : portText) {
      // Checking the limit before each new digit stops a long run of digits before the int
      // overflows: "700000" is refused at its sixth digit, when port is already 70000.
      if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) refuse(shown, "the port must be 1 to 65535");
      port = port * 10 + (c - '0');
    }
    // Catches "0" and a last digit that pushes the value past the limit, such as "70000".
    if (port < 1 || port > 65535) refuse(shown, "the port must be 1 to 65535");
    target.port = port;
  }

  const auto question = rest.find('?');
  // With no '?', the whole rest is the database and the query stays empty, so the schema check
  // below refuses it.
  const auto database = rest.substr(0, question);
  if (!isPlainName(database)) refuse(shown, "it names no valid database");
  target.database = std::string(database);
  const auto query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  constexpr std::string_view kSchemaKey = "schema=";
  // The query must start with "schema=", and all text after it is the schema, so "?schema=ann&x=1"
  // fails the identifier check.
  if (query.substr(0, kSchemaKey.size()) != kSchemaKey)
    refuse(shown, "it names no schema (?schema=SCHEMA, one per account)");
  const auto schema = query.substr(kSchemaKey.size());
  if (!isSafeIdentifier(schema))
    refuse(shown, "the schema must be letters, digits and underscores, not starting with a digit, at most 63");
  target.schema = std::string(schema);
  return target;
}

}  // namespace tollgate::platform::postgres
