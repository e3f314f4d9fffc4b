// The caller's side of the control socket (protocol.h).
//
//   if (auto host = control::Client::connect(control::socketPathFor(maildir))) {
//     auto result = host->call("approve", {"Inbox", id}, {.output = print, .ask = askOnTerminal});
//     return result.code;
//   }
//   // no host runs: do the work here
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/line_channel.h"
#include "control/server.h"

namespace tollgate::control {

class Client {
 public:
  struct Handlers {
    // Each OUT line of the request.
    std::function<void(const std::string& text)> output;
    // Each BOX of the request; returns the answer (platform::answer::k...).
    std::function<int(const std::string& text, int style, const std::string& title)> ask;
    // Each PICK of the request; returns the items picked, nothing to cancel.
    // Without it the proposed selection is taken.
    std::function<std::optional<std::vector<bool>>(const Pick& list)> pick;
  };

  // A host sends a line at least this often while it serves a request: its
  // own waits (a request's questions a minute in all, a send half a
  // minute) are shorter.
  static constexpr int kReplyTimeoutMs = 3 * 60 * 1000;

  // The host listening on `path`, or nothing when none does (no folder, no
  // socket, or a socket left by a host that ended). Throws ControlError for
  // a folder others could have made or may enter, a socket served by
  // another user, a host that accepts no more callers, answers with another
  // protocol version or no greeting within seconds. A request then throws
  // when the host stays silent `replyTimeoutMs`.
  static std::optional<Client> connect(const std::filesystem::path& path, int replyTimeoutMs = kReplyTimeoutMs);

  long hostPid() const { return hostPid_; }
  const std::string& hostSince() const { return hostSince_; }

  // Sends one request and plays its conversation. Throws ControlError when
  // the host hangs up, falls silent or answers out of protocol. Every text
  // handed to `handlers` comes from the host as it sent it: escape it
  // before a terminal shows it.
  Result call(const std::string& verb, const std::vector<std::string>& args, const Handlers& handlers);

 private:
  explicit Client(LineChannel channel) : channel_(std::move(channel)) {}

  LineChannel channel_;
  int replyTimeoutMs_ = kReplyTimeoutMs;
  long hostPid_ = 0;
  std::string hostSince_;
};

}  // namespace tollgate::control
