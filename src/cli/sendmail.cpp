// sendmail: a stand-in for /usr/sbin/sendmail. The message on standard
// input is the item being sent: the add-in's send handler runs on it, then
// it goes to the configured transport. Only what that handler needs is
// loaded (the settings and the contacts database), never the start-up.
//
// On any failure nothing is sent and the exit status is not 0, so the
// calling program keeps the message.
#include <sysexits.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <unordered_set>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "host/session.h"
#include "platform/error.h"
#include "platform/store_common/outgoing_message.h"
#include "platform/store_common/transport.h"
#include "platform/text.h"

namespace tollgate::cli {

using namespace host;

using platform::store_common::OutgoingMessage;

namespace {

constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;

struct SendmailOptions {
  bool readRecipients = false;  // -t
  std::string envelopeFrom;     // -f
  std::vector<std::string> recipients;
};

// Mail programs judge a sendmail by its exit status: a command line it
// cannot honour is EX_USAGE, never a help text and success.
[[noreturn]] void refuse(const std::string& message) { throw HostError(EX_USAGE, "sendmail: " + message); }

// The options real callers pass. -i and -oi (a lone dot does not end the
// message) are how standard input is read anyway; the others choose the
// delivery mode, error reports, DSN, body type or verbosity of the real
// program's queue, which the transport decides here.
constexpr std::string_view kFlags[] = {"-i", "-oi", "-t", "-bm", "-odi", "-oem", "-v"};
// Options with a value, attached ("-fann@example.org") or the next word.
constexpr std::string_view kValued = "fFBNRV";

SendmailOptions parse(const std::vector<std::string>& args) {
  SendmailOptions options;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.empty() || arg[0] != '-') {
      if (arg.empty()) refuse("an empty recipient");
      options.recipients.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (std::find(std::begin(kFlags), std::end(kFlags), arg) != std::end(kFlags)) {
      options.readRecipients = options.readRecipients || arg == "-t";
    } else if (arg.size() >= 2 && kValued.find(arg[1]) != std::string_view::npos) {
      std::string value = arg.substr(2);
      if (value.empty()) {
        if (i + 1 >= args.size()) refuse(arg + " needs a value");
        value = args[++i];
      }
      if (arg[1] == 'f') options.envelopeFrom = value;
    } else {
      refuse("unknown option " + arg);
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

}  // namespace

int sendmailCommand(std::vector<std::string> args) {
  std::string maildir;
  if (args.size() >= 2 && args[0] == "--maildir") {
    maildir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  auto options = parse(args);
  if (int depth = platform::store_common::sendmailDepth())
    fail("refusing to run inside tollgate's own sendmail transport (" +
         std::string(platform::store_common::kSendmailDepthVariable) + "=" + std::to_string(depth) +
         "): the Transport setting leads back to tollgate; name the real sendmail program or an SMTP server");
  auto paths = resolvePaths(maildir);
  auto env = makeEnvironment(paths, {});
  auto settings = loadSettings(env, paths.hive);
  auto transportOptions = transportOf(settings);
  if (transportOptions.kind == platform::store_common::TransportOptions::Kind::None)
    fail("no transport configured: set one with `tollgate config set Transport smtp://HOST:587` or the path of "
         "a sendmail program");
  requireDatabase(env, settings);

  OutgoingMessage message(readStandardInput());
  platform::store_common::Outgoing mail;
  auto recipients = options.recipients;
  if (options.readRecipients)
    for (const auto& address : message.headerRecipients(true)) recipients.push_back(address);
  // Named on the command line and in a header, an address gets one copy.
  std::unordered_set<std::string> named;
  for (const auto& address : recipients)
    if (named.insert(platform::toUpperAscii(address)).second) mail.recipients.push_back(address);
  if (mail.recipients.empty()) refuse("no recipients (name them or use -t)");
  mail.from = !options.envelopeFrom.empty() ? options.envelopeFrom : message.fromAddress();
  // Checked before the send handler approves anyone: an address no
  // transport takes must not reach the lists either.
  if (!mail.from.empty()) platform::store_common::checkEnvelopeAddress(mail.from);
  for (const auto& address : mail.recipients) platform::store_common::checkEnvelopeAddress(address);

  message.addBlindRecipients(mail.recipients);

  TollgateMain main(env);
  static_cast<SettingsState&>(main) = settings;
  platform::skipOnError([&] { main.lists().open(main.prop_DatabasePath); });
  bool cancel = false;
  main.oApp_ItemSend(message.item(), cancel);
  platform::skipOnError([&] { main.lists().close(); });
  if (cancel) fail("the message was not sent: the add-in cancelled it");

  mail.message = message.textWithoutBcc();
  auto transport = platform::store_common::makeTransport(transportOptions);
  transport->send(mail);
  return 0;
}

}  // namespace tollgate::cli
