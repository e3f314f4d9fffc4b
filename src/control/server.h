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
//
// The host's loop also screens mail, so no caller may hold it: sockets never
// block, output a caller leaves unread is bounded (past the limit the caller
// is dropped), a request's questions wait for their answers a minute in all,
// callers are capped in number and dropped when idle, and when the process
// runs out of descriptors the server stops accepting for a while instead of
// spinning on a socket it cannot accept from.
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

#include "control/line_channel.h"
#include "control/protocol.h"
#include "platform/event_loop.h"

namespace tollgate::control {

// A socket that cannot be set up, or a host that cannot be spoken to.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether `folder` exists; throws ControlError when it is no folder of
// this user that nobody else may enter (mode 0700), or cannot be looked at.
// Both ends of the socket insist on it.
bool requirePrivateFolder(const std::filesystem::path& folder);
// Whether the process at the other end of the connected socket `fd` runs
// as this process's user (SO_PEERCRED).
bool peerIsThisUser(int fd);

// How a request ended: DONE's exit code and message.
struct Result {
  int code = kDone;
  std::string message;
};

// One request as its handler sees it.
class Call {
 public:
  // `answerTimeoutMs`: how long the call's questions together may wait for
  // their answers.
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
  // Sends `question` and waits for the reply within what is left of the
  // call's time for answers; nothing when none came.
  std::optional<std::vector<std::string>> exchange(const std::vector<std::string>& question);

  LineChannel& channel_;
  std::string verb_;
  std::vector<std::string> args_;
  std::chrono::milliseconds answerTimeLeft_;
};

using Handler = std::function<Result(Call&)>;

class Server {
 public:
  struct Options {
    // How long the boxes and lists of one request together wait for their
    // answers: screening waits meanwhile.
    int answerTimeoutMs = 60 * 1000;
    // Callers served at once; one more is closed at once.
    std::size_t maxConnections = 32;
    // A caller that sends nothing, or takes none of its output, this long
    // is dropped.
    int idleTimeoutMs = 60 * 1000;
    // Output a caller may leave unread before it is dropped.
    std::size_t maxPendingBytes = kMaxPendingBytes;
    // How long accepting pauses when the process has no descriptor left.
    int acceptPauseMs = 1000;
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
  // Stops watching the listening socket for a while: the process has no
  // descriptor for another caller.
  void pauseAccepting();
  void serve(Connection& connection);
  Result dispatch(Connection& connection, const std::vector<std::string>& fields);
  void watchAll();
  void unwatchAll();
  void drop(Connection& connection);
  // Every tick while callers are connected: sends output that waits and
  // drops callers that are gone, idle, or do not read.
  void tidy();
  void tidyLater();

  platform::EventLoop& loop_;
  std::filesystem::path path_;
  Options options_;
  std::string since_;
  int listenFd_ = -1;
  platform::EventLoop::WatchId listenWatch_ = 0;
  std::map<std::string, Handler> handlers_;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool busy_ = false;
  bool acceptPaused_ = false;
  bool outOfDescriptors_ = false;
  bool tidyQueued_ = false;
  // Timers of the loop cannot be cancelled: they hold this weakly and do
  // nothing once the server is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tollgate::control
