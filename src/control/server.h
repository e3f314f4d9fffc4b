// The host's side of the control socket (protocol.h): listens, checks each
// caller's user, and runs each request on the host's event loop through the
// handler registered for its verb, as a click on the toolbar would run.
//
//   control::Server server(loop, control::socketPathFor(maildir));
//   server.on("stop", [&](control::Call&) { loop.stop(); return control::Result{}; });
//   server.on("approve", [&](control::Call& call) { ...; return control::Result{}; });
//   loop.run();
//
// A handler may show message boxes to the caller (Call::ask) and send it
// output lines. One request runs at a time: while it does, the server reads
// no other request (a request does not re-enter the loop's handling of
// another), and a new caller waits in the listen queue.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/protocol.h"
#include "platform/event_loop.h"

namespace tollgate::control {

// A socket that cannot be set up, or a host that cannot be spoken to.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a request ended: DONE's exit code and message.
struct Result {
  int code = kDone;
  std::string message;
};

class LineChannel;

// One request as its handler sees it.
class Call {
 public:
  Call(LineChannel& channel, std::string verb, std::vector<std::string> args, int answerTimeoutMs);

  const std::string& verb() const { return verb_; }
  const std::vector<std::string>& args() const { return args_; }
  // One line of output for the caller.
  void output(const std::string& text);
  // Shows a message box (platform::mb style) to the caller and returns its
  // answer. When the caller hangs up, answers out of turn or does not answer
  // in time, the box gets the answer that changes nothing.
  int ask(const std::string& text, int style, const std::string& title);
  // Shows a list to the caller and returns the items it picked; nothing
  // when it cancelled, picked none, hung up, answered out of turn or not in
  // time.
  std::optional<std::vector<bool>> pick(const Pick& list);

 private:
  LineChannel& channel_;
  std::string verb_;
  std::vector<std::string> args_;
  int answerTimeoutMs_;
};

using Handler = std::function<Result(Call&)>;

class Server {
 public:
  struct Options {
    // How long a box shown to a caller waits for its answer.
    int answerTimeoutMs = 15 * 60 * 1000;
  };

  // Makes the socket's folder (mode 0700) when missing, refuses a folder of
  // another user or one that others may enter, replaces a socket left by a
  // host that ended, and listens. Throws ControlError naming the path.
  Server(platform::EventLoop& loop, std::filesystem::path path, Options options);
  Server(platform::EventLoop& loop, std::filesystem::path path) : Server(loop, std::move(path), Options{}) {}
  // Stops listening, drops the callers and removes the socket.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The handler for `verb`, replacing an earlier one.
  void on(const std::string& verb, Handler handler);
  const std::filesystem::path& path() const { return path_; }
  // When the server started, as the greeting gives it.
  const std::string& since() const { return since_; }

 private:
  struct Connection;
  void accept();
  void serve(Connection& connection);
  Result dispatch(Connection& connection, const std::vector<std::string>& fields);
  void watchAll();
  void unwatchAll();
  void drop(Connection& connection);

  platform::EventLoop& loop_;
  std::filesystem::path path_;
  Options options_;
  std::string since_;
  int listenFd_ = -1;
  platform::EventLoop::WatchId listenWatch_ = 0;
  std::map<std::string, Handler> handlers_;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool busy_ = false;
};

}  // namespace tollgate::control
