// sendmail: a stand-in for /usr/sbin/sendmail. The message on standard
// input is the item being sent: the add-in's send handler runs on it, then
// it goes to the configured transport. Only what that handler needs is
// loaded (the settings and the contacts database), never the start-up.
//
// On any failure nothing is sent and the exit status is not 0, so the
// calling program keeps the message.
#include <cstdio>
#include <iostream>
#include <iterator>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "platform/message/outgoing_message.h"
#include "platform/error.h"
#include "platform/message/transport.h"
#include "platform/text.h"

namespace tollgate::cli {

using platform::message::OutgoingMessage;

namespace {

constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;

struct SendmailOptions {
  bool readRecipients = false;  // -t
  std::string envelopeFrom;     // -f
  std::vector<std::string> recipients;
};

// The options of the real program that matter here; -i/-oi (a lone dot does
// not end the message) is how standard input is read anyway, and the other
// -o options only tune the real program's queue.
SendmailOptions parse(const std::vector<std::string>& args) {
  SendmailOptions options;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.empty() || arg[0] != '-') {
      options.recipients.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-t") {
      options.readRecipients = true;
    } else if (arg == "-i" || arg.rfind("-o", 0) == 0) {
    } else if (arg == "-f" || arg == "-F") {
      if (i + 1 >= args.size()) usageError("sendmail: " + arg + " needs a value");
      if (arg == "-f") options.envelopeFrom = args[i + 1];
      ++i;
    } else if (arg.rfind("-f", 0) == 0) {
      options.envelopeFrom = arg.substr(2);
    } else if (arg.rfind("-F", 0) == 0) {
    } else {
      usageError("sendmail: unknown option " + arg);
    }
  }
  return options;
}

std::string readStandardInput() {
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
    bytes.append(buffer, got);
    if (bytes.size() > kMessageLimit) fail("the message is larger than 64 MB");
  }
  if (std::ferror(stdin)) fail("cannot read the message from standard input");
  return bytes;
}

// SMTP takes the envelope as given and the message keeps no Bcc. A sendmail
// program is run with -t: it reads the recipients from To, Cc and Bcc and
// drops Bcc itself, so every envelope recipient that To and Cc do not name
// goes into Bcc for it.
std::vector<std::string> blindRecipients(const platform::message::TransportOptions& transport,
                                         const OutgoingMessage& message, const std::vector<std::string>& envelope) {
  if (transport.kind != platform::message::TransportOptions::Kind::Sendmail) return {};
  auto visible = message.headerRecipients(false);
  std::vector<std::string> blind;
  for (const auto& address : envelope) {
    bool named = false;
    for (const auto& shown : visible) named = named || platform::toUpperAscii(shown) == platform::toUpperAscii(address);
    if (!named) blind.push_back(address);
  }
  return blind;
}

}  // namespace

int sendmailCommand(std::vector<std::string> args) {
  std::string maildir;
  if (args.size() >= 2 && args[0] == "--maildir") {
    maildir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  auto options = parse(args);
  auto paths = resolvePaths(maildir);
  auto env = makeEnvironment(paths, {});
  auto settings = loadSettings(env, paths.hive);
  auto transportOptions = transportOf(settings);
  if (transportOptions.kind == platform::message::TransportOptions::Kind::None)
    fail("no transport configured: set one with `tollgate config set Transport smtp://HOST:587` or the path of "
         "a sendmail program");
  requireDatabase(env, settings);

  OutgoingMessage message(readStandardInput());
  platform::message::Outgoing mail;
  mail.recipients = options.recipients;
  if (options.readRecipients)
    for (const auto& address : message.headerRecipients(true)) mail.recipients.push_back(address);
  if (mail.recipients.empty()) usageError("sendmail: no recipients (name them or use -t)");
  mail.from = !options.envelopeFrom.empty() ? options.envelopeFrom : message.fromAddress();

  TollgateMain main(env);
  static_cast<SettingsState&>(main) = settings;
  platform::skipOnError([&] { main.openDatabase(); });
  bool cancel = false;
  main.oApp_ItemSend(message.item(), cancel);
  platform::skipOnError([&] { main.closeDatabase(); });
  if (cancel) fail("the message was not sent: the add-in cancelled it");

  mail.message = message.text(blindRecipients(transportOptions, message, mail.recipients));
  auto transport = platform::message::makeTransport(transportOptions);
  transport->send(mail);
  return 0;
}

}  // namespace tollgate::cli
