/*
 * Sends mail one of two ways: by handing it to a local sendmail program, or by delivering it over
 * SMTP with libcurl. makeTransport checks the options and picks the transport. Both transports
 * pass each envelope address they use through checkEnvelopeAddress before anything runs, and check
 * tests the route without sending. The sendmail child gets a depth counter in its environment,
 * which sendmailDepth reads back.
 */
#include "platform/store_common/transport.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/error.h"
#include "platform/program.h"
#include "platform/server_access.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"

extern char** environ;

namespace tollgate::platform::store_common {

// Refuses what could smuggle commands into an SMTP envelope or options into
// a sendmail command line. The envelope takes an address in its plain form:
// a space ends it in "RCPT TO:<a@b -X/tmp/log>" as the next hop reads it,
// and the other characters refused here occur only in a display form or a
// quoted local part, never in an address a program means to send to.
void checkEnvelopeAddress(const std::string& address) {
  // "a@b" passes; "-X@b" fails at its first character, "a@b -X/tmp/log" at its space, and an empty
  // address fails outright. Refusing every byte up to 0x20 and DEL also refuses CR and LF.
  bool clean = !address.empty() && address[0] != '-' && std::none_of(address.begin(), address.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f ||
           std::string_view("<>(),;\\\"").find(c) != std::string_view::npos;
  });
  if (!clean) throw Error(errors::kMailStore, "\"" + address + "\" cannot be used as an envelope address");
}

namespace {

// This process's environment with the sendmail depth one deeper.
std::vector<std::string> nestedEnvironment() {
  // Any inherited depth entry is dropped before the new one is added, so the child sees exactly
  // one: a parent at depth 2 gives its child 3.
  const std::string marker = std::string(kSendmailDepthVariable) + "=";
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable)
    if (!std::string_view(*variable).starts_with(marker)) variables.emplace_back(*variable);
  variables.push_back(marker + std::to_string(sendmailDepth() + 1));
  return variables;
}

class SendmailTransport final : public Transport {
 public:
  explicit SendmailTransport(const TransportOptions& options) : options_(options) {}

  // The envelope goes on the command line: with -t the program would send to
  // whoever the headers name instead of the recipients it was given.
  void send(const Outgoing& mail) override {
    if (mail.recipients.empty()) throw Error(errors::kMailStore, "The message has no recipients");
    // -oi stops a line holding a single dot from ending the message early.
    std::vector<std::string> argv{options_.sendmailPath, "-oi"};
    if (!mail.from.empty()) {
      checkEnvelopeAddress(mail.from);
      argv.insert(argv.end(), {"-f", mail.from});
    }
    // "--" ends the options, so no recipient can be read as a flag even beside the address check.
    argv.push_back("--");
    for (const auto& recipient : mail.recipients) {
      checkEnvelopeAddress(recipient);
      argv.push_back(recipient);
    }
    auto result = runProgram(argv, mail.message, options_.timeoutSeconds, nestedEnvironment());
    if (succeeded(result)) return;
    // A time-out is reported on its own terms, anything else with its exit status; the first line
    // of the error output, made valid UTF-8 and trimmed, is appended when it is not empty.
    std::string reason = result.timedOut ? "did not finish within " + std::to_string(options_.timeoutSeconds) + " seconds"
                                         : "refused the message (" + exitText(result) + ")";
    auto detail = trimSpaces(toValidUtf8(firstLine(result.errors)));
    throw Error(errors::kMailStore, options_.sendmailPath + " " + reason + (detail.empty() ? "" : ": " + detail));
  }

  // Looks for a regular file this user may execute; it does not run it.
  void check() override {
    struct stat info {};
    if (::stat(options_.sendmailPath.c_str(), &info) != 0)
      throw Error(errors::kMailStore, "There is no sendmail program at " + options_.sendmailPath);
    if (!S_ISREG(info.st_mode) || ::access(options_.sendmailPath.c_str(), X_OK) != 0)
      throw Error(errors::kMailStore, options_.sendmailPath + " is not a program this user may run");
  }

 private:
  TransportOptions options_;
};

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class SmtpTransport final : public Transport {
 public:
  explicit SmtpTransport(const TransportOptions& options) : options_(options) {
    // curl_global_init must run once before any handle is used; call_once guards it across every
    // SmtpTransport in the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  void send(const Outgoing& mail) override {
    if (mail.recipients.empty()) throw Error(errors::kMailStore, "The message has no recipients");
    // Unlike the sendmail path, from is always checked here, so an empty sender is refused before
    // any connection is made.
    checkEnvelopeAddress(mail.from);
    std::unique_ptr<curl_slist, SlistFree> recipients;
    for (auto& recipient : mail.recipients) {
      checkEnvelopeAddress(recipient);
      // Each address goes in angle brackets; after every append the unique_ptr takes the list's
      // new head.
      recipients.reset(curl_slist_append(recipients.release(), ("<" + recipient + ">").c_str()));
    }
    Payload payload{withCrlf(mail.message), 0};
    std::string from = "<" + mail.from + ">";
    perform("SMTP delivery", [&](CURL* c) {
      curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
      curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Payload::read);
      curl_easy_setopt(c, CURLOPT_READDATA, &payload);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.text.size()));
    });
  }

  // The session of a send up to its login, then NOOP in place of the mail.
  void check() override {
    perform("The SMTP check", [](CURL* c) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
      // The server's answer is no business of standard output.
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      // The unary + turns the lambda into a plain function pointer, which curl_easy_setopt's
      // variadic arguments need; the callback discards the answer by reporting every byte as
      // handled.
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    });
  }

 private:
  struct Payload {
    std::string text;
    std::size_t sent;
    static size_t read(char* buffer, size_t size, size_t count, void* data) {
      auto* self = static_cast<Payload*>(data);
      // Copies at most what curl's buffer holds; once sent reaches the text's size it returns 0,
      // which ends the upload. 100 bytes with a 64-byte buffer go as 64, then 36, then 0.
      auto n = std::min(size * count, self->text.size() - self->sent);
      std::memcpy(buffer, self->text.data() + self->sent, n);
      self->sent += n;
      return n;
    }
  };

  // One SMTP session: connection, TLS, login and time-outs as the options
  // say, and what `request` sets up; `what` starts the failure's text.
  void perform(const std::string& what, const std::function<void(CURL*)>& request) {
    // The password is read only when a user name is set and lives in Secret for this session only.
    Secret password(options_.username.empty() ? std::string() : readPassword(options_));
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) throw Error(errors::kOutOfMemory, "Cannot start an SMTP session");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, options_.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Without requireTls, CURLUSESSL_NONE sends in plain text without even trying STARTTLS.
    curl_easy_setopt(c, CURLOPT_USE_SSL, options_.requireTls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    if (!options_.username.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, options_.username.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, password.value.c_str());
    }
    if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    // Connecting gets at most 30 seconds, or less when the whole time-out is shorter: a 120 s
    // time-out gives 30, a 10 s one gives 10.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min(options_.timeoutSeconds, 30)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options_.timeoutSeconds));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    request(c);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return;
    // The detail curl wrote to the error buffer is used first; the generic text for the code is
    // only a fallback.
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(rc);
    throw Error(errors::kMailStore, what + " through " + options_.url + " failed: " + reason);
  }

  TransportOptions options_;
};

void checkSmtpOptions(const TransportOptions& options) {
  auto scheme = options.url.find("://");
  auto name = toUpperAscii(options.url.substr(0, scheme == std::string::npos ? 0 : scheme));
  if (name != "SMTP" && name != "SMTPS")
    throw Error(errors::kInvalidProcedureCall, "The SMTP server \"" + options.url + "\" is not an smtp:// or smtps:// URL");
  auto authority = options.url.substr(scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  // Credentials in the URL are refused, so the password comes only from the file or command
  // settings.
  if (authority.find('@') != std::string::npos)
    throw Error(errors::kInvalidProcedureCall,
                "The SMTP server URL must not hold a user name or password; use the user name and password file settings");
  bool hasPasswordSource = !options.passwordFile.empty() || !options.passwordCommand.empty();
  // A password source with no user name would never be read, because perform reads the password
  // only when a user name is set.
  if (hasPasswordSource && options.username.empty())
    throw Error(errors::kInvalidProcedureCall, "An SMTP password is set but no user name");
}

}  // namespace

int sendmailDepth() {
  const char* value = std::getenv(kSendmailDepthVariable);
  if (!value) return 0;
  // A marker that is set but garbled still says a transport started us.
  char* end = nullptr;
  long depth = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && depth >= 0 && depth < 1000 ? static_cast<int>(depth) : 1;
}

std::string readPassword(const TransportOptions& options) {
  return readSecret(options.passwordFile, options.passwordCommand, options.timeoutSeconds);
}

// None gives no transport and no error; the other kinds are checked here, so a bad setting fails
// when the transport is made and not at the first send.
std::unique_ptr<Transport> makeTransport(const TransportOptions& options) {
  switch (options.kind) {
    case TransportOptions::Kind::None:
      return nullptr;
    case TransportOptions::Kind::Sendmail:
      if (options.sendmailPath.empty()) throw Error(errors::kInvalidProcedureCall, "No sendmail program is set");
      return std::make_unique<SendmailTransport>(options);
    case TransportOptions::Kind::Smtp:
      checkSmtpOptions(options);
      return std::make_unique<SmtpTransport>(options);
  }
  return nullptr;
}

}  // namespace tollgate::platform::store_common
