// The commands a running host serves on its control socket, and the
// caller's side that sends them there.
//
//   // in the host:
//   auto server = serveControlSocket(session, {.stop = [&] { loop.stop(); }});
//   // in a command:
//   if (auto code = callRunningHost(paths.maildir, "approve", {"Inbox", id}, answer)) return *code;
//   // no host runs: load the add-in here
//
// Requests (protocol.h; arguments after the verb):
//   approve | ban | approve-domain | ban-domain | challenge  FOLDER ID...
//   screen-backlog              OUT the line of screenBacklog
//   config  get NAME  |  set NAME VALUE
//   status                      OUT lines "name<TAB>value" (hostStatus)
//   stop                        the host shuts down as on SIGTERM
// Each runs on the host's loop after its lists were refreshed from the
// database; its boxes are asked at the caller's end.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "control/server.h"
#include "host/console_ui.h"
#include "host/session.h"

namespace tollgate::host {

// What `status` prints, in order: name and value per line.
using StatusLines = std::vector<std::pair<std::string, std::string>>;

// The mailbox's part of the status, read from the store whether a host runs
// or not: held mail, pending senders, unsent mail, and the Outbox mail given
// up after failed sends, one line each.
void mailboxStatus(platform::store_common::MailStore& store, StatusLines& lines);
// A warning line for each own address on the approved list of `main`.
void ownAddressWarnings(TollgateMain& main, StatusLines& lines);

// The toolbar command `command` (approve, ban, approve-domain, ban-domain,
// challenge) clicked with the messages `ids` of `folderName` selected; an
// id may be given by a start that only one id of the folder has. Returns
// what the command did. A usage error names ids not in the folder, or a
// start several ids share.
CommandOutcome clickToolbarButton(Session& session, const std::string& command, const std::string& folderName,
                                  const std::vector<std::string>& ids);
// The one line the commands print after a toolbar command
// (describeOutcome); a failure (exit 1) with that line when the command did
// nothing because something failed.
std::string outcomeLine(const CommandOutcome& outcome);
// Screens what the first run left unscreened; returns the line that says
// how much.
std::string screenBacklog(Session& session);

// A usage error unless `words` are get NAME or set NAME VALUE.
void requireConfigWords(const std::vector<std::string>& words);
// config get NAME | set NAME VALUE (`words`) on the settings key; returns
// the lines to print.
std::vector<std::string> configureSettings(platform::RegistryApi& registry, const std::filesystem::path& hive,
                                           const std::vector<std::string>& words);
// The same in a running host: set changes the running setting and saves
// it, as the options dialog's Apply and the shut-down would.
std::vector<std::string> configureRunning(Session& session, const std::vector<std::string>& words);

struct ServeOptions {
  // What `stop` does: the host's own shut-down, after the answer.
  std::function<void()> stop;
  // Runs after each request that worked on the mailbox (toolbar commands,
  // config), so that a host with a window shows what the request changed.
  std::function<void()> afterRequest{};
};
void serveCommands(control::Server& server, Session& session, ServeOptions options);
// The control socket of the session's mailbox, serving the commands above.
// Nothing when the socket cannot be set up (the error is logged): the host
// still screens, and commands then refuse to run beside it, as they say.
std::unique_ptr<control::Server> serveControlSocket(Session& session, ServeOptions options);

// Sends the request to the host running on the mailbox of `paths`
// (storeChoiceOf: a Maildir or an IMAP account) and plays its
// conversation on this terminal (boxes answered here, or by `answer`
// without one; output lines to `output`, default standard output). Returns
// the exit code, or nothing when no host runs. A failing request throws
// HostError with the host's message. Lists (the address chooser) are picked
// here too, as ConsoleUi does with `ui`.
std::optional<int> callRunningHost(const Paths& paths, const std::string& verb,
                                   const std::vector<std::string>& args, ConsoleUi::Options ui,
                                   const std::function<void(const std::string&)>& output = {});

}  // namespace tollgate::host
