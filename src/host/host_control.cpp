/*
 * Serves the control-socket requests of a running host and plays the caller's side of one request
 * on a terminal. On the host, the toolbar verbs, screen-backlog and config each run inside a
 * RelayUi scope, so their boxes go back to the caller, and through resultOf, which turns a thrown
 * error into the request's result and runs afterRequest either way. The toolbar verbs and config
 * also refresh the lists before working. Status collects name/value pairs from the session, the
 * store, the own-address check and recent log entries, then writes each pair as a tab-separated
 * line. On the caller, every text from the host passes through fromHost or printable before it
 * reaches the terminal.
 */
#include "host/host_control.h"

#include <unistd.h>

#include <cstdio>
#include <set>

#include "addin/tollgate_main.h"
#include "control/client.h"
#include "control/protocol.h"
#include "control/relay_ui.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tollgate::host {

namespace {

// The count stays 0 unless the lambda finishes assigning it, so status still gets a line when the
// folder cannot be read.
int countOf(platform::Application& application, const std::string& folder) {
  int count = 0;
  platform::skipOnError([&] { count = folderByName(application, folder)->Items()->Count(); });
  return count;
}

// Counts distinct senders of held mail, trimmed and upper-cased, so "a@x " and "A@X" count once.
int heldSenders(platform::Application& application) {
  std::set<std::string> senders;
  platform::skipOnError([&] {
    auto items = folderByName(application, "Quarantined")->Items();
    // Items are indexed from 1 up to Count inclusive.
    for (int i = 1, count = items->Count(); i <= count; ++i)
      platform::skipOnError([&] {
        // Each item is read inside its own skipOnError, apart from the rest of the loop; items
        // that are not mail fail the cast and add nothing.
        if (auto mail = std::dynamic_pointer_cast<platform::MailItem>(items->At(i)))
          senders.insert(platform::toUpperAscii(platform::trimSpaces(mail->SenderEmailAddress())));
      });
  });
  // A missing or all-space sender address is not counted as a sender.
  senders.erase("");
  return static_cast<int>(senders.size());
}

// A command's HostError becomes the request's result, with its exit code.
// `after` runs whichever way the work ended: a failed command may have done
// part of its work.
control::Result resultOf(const std::function<void()>& work, const std::function<void()>& after) {
  // A default Result stands for success; a platform::Error maps to kFailed with its description.
  control::Result result;
  try {
    work();
  } catch (const HostError& e) {
    result = {e.exitCode(), e.what()};
  } catch (const platform::Error& e) {
    result = {control::kFailed, e.description()};
  }
  // An empty `after` is not called.
  if (after) after();
  return result;
}

void printLine(const std::string& text) {
  // Flushes after each line, so output appears while the call is still running.
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A text the host sent, as this terminal may show it: the host is trusted
// no further than the mail it quotes. Line breaks and tabs keep their
// place (a box has lines, status fields a tab); every other control shows
// as its escape.
std::string fromHost(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  // Each segment before a newline or tab is escaped and the separator itself is kept, then the
  // tail after the last one is escaped; for example "x\ty" becomes printable("x") + "\t" +
  // printable("y").
  for (std::size_t end; (end = text.find_first_of("\n\t", start)) != std::string::npos; start = end + 1)
    out += printable(text.substr(start, end - start)) + text[end];
  return out + printable(text.substr(start));
}

}  // namespace

// Counts the folders through the store's application object.
void mailboxStatus(platform::store_common::MailStore& store, StatusLines& lines) {
  auto& application = *store.application();
  lines.emplace_back("held mail", std::to_string(countOf(application, "Quarantined")));
  lines.emplace_back("pending senders", std::to_string(heldSenders(application)));
  lines.emplace_back("unsent mail", std::to_string(countOf(application, "Outbox")));
  std::vector<platform::store_common::UndeliveredMail> givenUp;
  // If reading the given-up mail fails part-way, no given-up lines are added.
  platform::skipOnError([&] { givenUp = store.givenUpMail(); });
  // Builds lines such as "ID after 1 attempt: reason" or "ID after 3 attempts: reason".
  for (const auto& mail : givenUp)
    lines.emplace_back("given up", mail.entryId + " after " + std::to_string(mail.attempts) + " attempt" +
                                       (mail.attempts == 1 ? "" : "s") + ": " + mail.reason);
}

std::string screenBacklog(Session& session) {
  // The count picks the wording: 1 gives "screened 1 message ...", any other count "messages".
  const int screened = session.main().screenBacklog();
  return "screened " + std::to_string(screened) + (screened == 1 ? " message" : " messages") +
         " left unscreened at the first run";
}

void ownAddressWarnings(TollgateMain& main, StatusLines& lines) {
  for (const auto& own : main.approvedOwnAddresses())
    lines.emplace_back("warning", "your own address " + own +
                                      " is approved, so mail forged in your name passes: take it off the approved list");
}

// The status and command handlers keep `session` and `server` by reference, so both must outlive
// the server's handlers.
void serveCommands(control::Server& server, Session& session, ServeOptions options) {
  server.on("stop", [stop = options.stop](control::Call&) {
    platform::log::info("stop asked for through the control socket");
    stop();
    return control::Result{};
  });
  server.on("status", [&session, &server](control::Call& call) {
    // Fixed lines come first (host, pid, since, last scan), then mailbox lines, own-address
    // warnings and recent log entries.
    StatusLines lines = {{"host", "running"},
                         {"pid", std::to_string(::getpid())},
                         {"since", server.since()},
                         {"last scan", session.main().lastPassCompleted.empty() ? "none yet"
                                                                                : session.main().lastPassCompleted}};
    mailboxStatus(session.store(), lines);
    ownAddressWarnings(session.main(), lines);
    for (const auto& recent : platform::log::recent())
      lines.emplace_back("recent " + std::string(recent.level == platform::log::Level::Error ? "error" : "warning"),
                         recent.time + " " + recent.text);
    for (const auto& [name, value] : lines) call.output(name + "\t" + value);
    return control::Result{};
  });
  // One handler per toolbar verb; the name is copied into a std::string so it can build the usage
  // message.
  for (const char* command : {"approve", "ban", "approve-domain", "ban-domain", "challenge"}) {
    server.on(command, [&session, command = std::string(command), after = options.afterRequest](control::Call& call) {
      // FOLDER and at least one ID are needed; "approve Inbox" alone gets kBadRequest without
      // touching the mailbox or running `after`.
      if (call.args().size() < 2) return control::Result{control::kBadRequest, command + " takes FOLDER and ID..."};
      // The scope lasts until the handler returns, so boxes raised by the work and by `after` are
      // asked at this caller's end.
      control::RelayUi::Scope relay(session.relayUi(), call);
      return resultOf(
          [&] {
            // The lists are refreshed before the click, so the command sees list changes already
            // in the database.
            session.main().lists().refillIfChanged(session.main().Quarantined);
            call.output(outcomeLine(
                clickToolbarButton(session, command, call.args()[0], {call.args().begin() + 1, call.args().end()})));
          },
          after);
    });
  }
  // Unlike the toolbar verbs and config, this verb takes no argument check and does not refresh
  // the lists first.
  server.on("screen-backlog", [&session, after = options.afterRequest](control::Call& call) {
    control::RelayUi::Scope relay(session.relayUi(), call);
    return resultOf([&] { call.output(screenBacklog(session)); }, after);
  });
  server.on("config", [&session, after = options.afterRequest](control::Call& call) {
    control::RelayUi::Scope relay(session.relayUi(), call);
    return resultOf(
        [&] {
          session.main().lists().refillIfChanged(session.main().Quarantined);
          for (const auto& line : configureRunning(session, call.args())) call.output(line);
        },
        after);
  });
}

std::unique_ptr<control::Server> serveControlSocket(Session& session, ServeOptions options) {
  try {
    // The socket path comes from the mailbox folder, the same folder callRunningHost derives
    // through storeChoiceOf, so both ends meet.
    auto server = std::make_unique<control::Server>(session.loop(), control::socketPathFor(session.choice().folder));
    // Registration sits inside the try too, so a ControlError there also ends in a logged error
    // and a null server.
    serveCommands(*server, session, std::move(options));
    return server;
  } catch (const control::ControlError& e) {
    platform::log::error(std::string("no control socket: ") + e.what());
    return nullptr;
  }
}

std::optional<int> callRunningHost(const Paths& paths, const std::string& verb,
                                   const std::vector<std::string>& args, ConsoleUi::Options uiOptions,
                                   const std::function<void(const std::string&)>& output) {
  auto host = [&] {
    try {
      // A ControlError while connecting becomes a failure carrying the host's text, escaped.
      return control::Client::connect(control::socketPathFor(storeChoiceOf(paths).folder));
    } catch (const control::ControlError& e) {
      fail(fromHost(e.what()));
    }
  }();
  // A null client means no host listens: the caller gets nothing and does the work itself.
  if (!host) return std::nullopt;
  ConsoleUi ui(uiOptions);
  // Without an `output` callback, lines go to standard output.
  const auto print = output ? output : printLine;
  control::Result result;
  try {
    result = host->call(verb, args,
                        {.output = [&](const std::string& text) { print(fromHost(text)); },
                         .ask = [&](const std::string& text, int style, const std::string& title) {
                           return ui.msgBox(fromHost(text), style, fromHost(title));
                         },
                         .pick = [&](control::Pick list) {
                           list.title = fromHost(list.title);
                           list.prompt = fromHost(list.prompt);
                           // Items go through printable, so a tab or newline inside an item is
                           // escaped, unlike the title and prompt, which keep their line breaks
                           // and tabs.
                           for (auto& item : list.items) item = printable(item);
                           return ui.pick(list);
                         }});
  } catch (const control::ControlError& e) {
    fail(fromHost(e.what()));
  }
  // Any code other than kDone throws HostError with that code, so this path only ever returns 0.
  if (result.code != control::kDone) throw HostError(result.code, fromHost(result.message));
  return 0;
}

}  // namespace tollgate::host
