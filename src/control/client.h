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

  // The host listening on `path`, or nothing when none does (no socket, or a
  // socket left by a host that ended). Throws ControlError for a host that
  // answers with another protocol version or no greeting.
  static std::optional<Client> connect(const std::filesystem::path& path);

  long hostPid() const { return hostPid_; }
  const std::string& hostSince() const { return hostSince_; }

  // Sends one request and plays its conversation. Throws ControlError when
  // the host hangs up or answers out of protocol.
  Result call(const std::string& verb, const std::vector<std::string>& args, const Handlers& handlers);

 private:
  explicit Client(LineChannel channel) : channel_(std::move(channel)) {}

  LineChannel channel_;
  long hostPid_ = 0;
  std::string hostSince_;
};

}  // namespace tollgate::control
