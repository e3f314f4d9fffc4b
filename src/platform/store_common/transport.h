// How the mail stores hand mail on: a sendmail-compatible program or an
// SMTP server (libcurl). The settings layer fills `TransportOptions`.
//
//   TransportOptions smtp;
//   smtp.kind = TransportOptions::Kind::Smtp;
//   smtp.url = "smtp://mail.example.org:587";        // STARTTLS required
//   smtp.username = "ann";
//   smtp.passwordFile = "/home/ann/.config/tollgate/smtp-password";  // mode 0600
//
// A password is never logged and never taken from the settings themselves:
// it comes from a file only its owner can read, or from the first line a
// command prints (as `pass show mail/ann` does).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tollgate::platform::store_common {

struct TransportOptions {
  enum class Kind {
    None,      // mail waits in the Outbox
    Sendmail,  // `<sendmailPath> -oi -f FROM -- RECIPIENT...`, the message on its standard input
    Smtp,      // smtp:// (STARTTLS) or smtps:// through libcurl
  };
  Kind kind = Kind::None;

  std::string sendmailPath = "/usr/sbin/sendmail";

  std::string url{};  // "smtp://host:587" or "smtps://host:465"; no user or password in it
  // smtp:// only: refuse to go on without STARTTLS. Turn off only for a
  // server on this machine.
  bool requireTls = true;
  std::string username{};                      // empty: no login
  std::string passwordFile{};                  // first line; the file must be mode 0600 (or stricter)
  std::vector<std::string> passwordCommand{};  // program and arguments; first line of its output
  std::string caFile{};                        // extra trusted certificates (PEM); empty: the system's

  // For one message, connection included. A stop waits for the send under
  // way, so this stays well below the service's TimeoutStopSec (60 s in
  // contrib/tollgate.service): systemd's SIGKILL must not cut a send short.
  int timeoutSeconds = 30;
};

// The message text (lines ending in LF) and its envelope.
struct Outgoing {
  std::string from;
  std::vector<std::string> recipients;
  std::string message;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Returns once the next hop accepted the message; throws Error with the
  // reason (never a password) when it did not.
  virtual void send(const Outgoing& mail) = 0;
  // Checks, without sending anything, that mail could be handed on: the
  // sendmail program exists and may be run; the SMTP server answers, takes
  // up TLS when asked and accepts the login. Throws Error with the reason.
  virtual void check() = 0;
};

// A sendmail program this transport starts finds in this environment
// variable how deep in such programs it runs (1 for the first). A tollgate
// command that would hand mail on again refuses to run inside one: a
// sendmail wrapper that leads back to tollgate must not loop.
inline constexpr const char* kSendmailDepthVariable = "TOLLGATE_SENDMAIL_DEPTH";
// The depth this process runs at: 0 unless a sendmail transport started it.
int sendmailDepth();

// Throws Error for an address that cannot go into an envelope: empty, a
// leading "-", a control character or space, or a character of `<>(),;\"`
// (an address in its plain form holds none). Every transport checks its
// envelope with it.
void checkEnvelopeAddress(const std::string& address);

// The transport the options describe; nothing for Kind::None. Throws Error
// for options that cannot work (an SMTP URL with a password in it, a
// password source without a user name, ...).
std::unique_ptr<Transport> makeTransport(const TransportOptions& options);

// The password of the options: the first line of `passwordFile` or of the
// output of `passwordCommand`; "" when neither is set. Throws Error when the
// file may be read by others or is not the user's, or when the command fails
// (readSecret of platform/server_access.h).
std::string readPassword(const TransportOptions& options);

}  // namespace tollgate::platform::store_common
