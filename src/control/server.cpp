/*
 * Runs the host end of a Unix-domain control socket on the host's event loop. The constructor
 * makes the private folder, binds and listens. accept admits callers of this user up to a cap and
 * greets them. serve reads each caller's request lines, and dispatch runs the handler registered
 * for the verb and answers DONE. During a handler, busy_ is set and every watch is removed, so no
 * other request or accept starts until watchAll restores them. While any caller is connected, a
 * timer queued by tidyLater flushes waiting output and drops closed or idle callers.
 */
#include "control/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "control/line_channel.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/ui.h"

namespace tollgate::control {

namespace {

// The message reads errno at the throw, so a caller that makes other calls first must restore
// errno, as the constructor does.
[[noreturn]] void failWith(const std::string& what, const std::filesystem::path& path) {
  throw ControlError(what + " " + path.string() + ": " + std::strerror(errno));
}

void makePrivateFolder(const std::filesystem::path& folder) {
  // An existing folder passes mkdir and is then judged by requirePrivateFolder; a false return
  // there, meaning the folder vanished in between, is also an error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) failWith("cannot create the control folder", folder);
  if (!requirePrivateFolder(folder)) failWith("cannot inspect the control folder", folder);
}

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating zero, which the zero-filled address already
  // supplies. For a 108-byte sun_path, a 107-character path fits and a 108-character one throws.
  if (path.string().size() >= sizeof address.sun_path)
    throw ControlError("the control socket path is too long: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.string().size());
  return address;
}

// How often output that waits is sent again and idle callers are looked
// for, while any caller is connected.
constexpr int kTidyMs = 100;

}  // namespace

// The socket's folder must be ours alone: anyone who can write there could
// put their own socket in the host's place.
bool requirePrivateFolder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat does not follow a symlink, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    failWith("cannot inspect the control folder", folder);
  }
  // The 0077 mask keeps only the group and other bits: mode 0700 passes, while 0750 or 0711
  // throws.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
    throw ControlError("the control folder " + folder.string() +
                       " must be a folder of this user that nobody else may enter (mode 0700)");
  return true;
}

bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // Returns false when the query itself fails, as well as when the uid differs.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

struct Server::Connection {
  Connection(int fd, std::size_t maxPending) : channel(fd, maxPending) {}
  LineChannel channel;
  platform::EventLoop::WatchId watch = 0;
  std::chrono::steady_clock::time_point lastActive = std::chrono::steady_clock::now();
};

Call::Call(LineChannel& channel, std::string verb, std::vector<std::string> args, int answerTimeoutMs)
    : channel_(channel), verb_(std::move(verb)), args_(std::move(args)), answerTimeLeft_(answerTimeoutMs) {}

void Call::output(const std::string& text) { channel_.writeLine({"OUT", text}); }

std::optional<std::vector<std::string>> Call::exchange(const std::vector<std::string>& question) {
  // Fails at once when the budget is spent or the question cannot be written.
  if (answerTimeLeft_.count() <= 0 || !channel_.writeLine(question)) return std::nullopt;
  const auto asked = std::chrono::steady_clock::now();
  auto reply = channel_.readLine(static_cast<int>(answerTimeLeft_.count()));
  // The wait is rounded up to whole milliseconds: 60000 ms left and a 1.2 ms wait leave 59998 ms
  // for the call's later questions.
  answerTimeLeft_ -= std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  return reply;
}

int Call::ask(const std::string& text, int style, const std::string& title) {
  // A missing, malformed or out-of-range reply yields this style's unchanged answer.
  const int unchanged = platform::unchangedAnswer(style);
  auto reply = exchange({"BOX", std::to_string(style), title, text});
  if (!reply || reply->size() != 2 || (*reply)[0] != "ANSWER") return unchanged;
  char* end = nullptr;
  long value = std::strtol((*reply)[1].c_str(), &end, 10);
  // Rejects no digits, trailing characters and values outside kOk..kNo, so "" and "6x" both give
  // the unchanged answer.
  if (end == (*reply)[1].c_str() || *end || value < platform::answer::kOk || value > platform::answer::kNo)
    return unchanged;
  return static_cast<int>(value);
}

std::optional<std::vector<bool>> Call::pick(const Pick& list) {
  std::vector<std::string> line{"PICK", list.title, list.prompt, formatSelection(list.selected)};
  line.insert(line.end(), list.items.begin(), list.items.end());
  auto reply = exchange(line);
  if (!reply || reply->size() != 2 || (*reply)[0] != "CHOSEN") return std::nullopt;
  auto chosen = parseSelection((*reply)[1], list.items.size());
  // A valid selection that picks no item counts as cancelled.
  if (!chosen || std::find(chosen->begin(), chosen->end(), true) == chosen->end()) return std::nullopt;
  return chosen;
}

Server::Server(platform::EventLoop& loop, std::filesystem::path path, Options options)
    : loop_(loop), path_(std::move(path)), options_(options), since_(platform::formatUtc(std::chrono::system_clock::now())) {
  makePrivateFolder(path_.parent_path());
  auto address = addressOf(path_);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) failWith("cannot create the control socket", path_);
  // Only one host runs per mailbox (its lock says so), so a socket already
  // there was left by a host that ended without removing it.
  ::unlink(path_.c_str());
  // Any failure of bind, chmod or listen closes the socket and reports the errno of the step that
  // failed.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
    // errno is saved because close may overwrite it before failWith reads it.
    int saved = errno;
    ::close(listenFd_);
    errno = saved;
    failWith("cannot listen on the control socket", path_);
  }
  watchAll();
}

Server::~Server() {
  // Watches go before the connections, so the loop holds no callback capturing a destroyed
  // Connection.
  unwatchAll();
  connections_.clear();
  ::close(listenFd_);
  ::unlink(path_.c_str());
}

void Server::on(const std::string& verb, Handler handler) { handlers_[verb] = std::move(handler); }

void Server::watchAll() {
  // While accepting is paused the listening socket stays unwatched, and the pause timer watches it
  // again.
  if (!acceptPaused_) listenWatch_ = loop_.watchReadable(listenFd_, [this] { accept(); });
  for (auto& connection : connections_) {
    Connection* raw = connection.get();
    raw->watch = loop_.watchReadable(raw->channel.fd(), [this, raw] { serve(*raw); });
  }
}

void Server::unwatchAll() {
  loop_.unwatch(listenWatch_);
  for (auto& connection : connections_) loop_.unwatch(connection->watch);
}

void Server::accept() {
  // A few at a time: a flood of callers must not keep the loop from mail.
  for (int round = 0; round < 16; ++round) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Interrupted or aborted accepts retry, using up one of the round's 16 tries.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // A descriptor or memory shortage pauses accepting. Any other error, such as an empty queue,
      // just ends this round.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pauseAccepting();
      return;
    }
    // A successful accept ends the shortage episode, so the next shortage is logged again.
    outOfDescriptors_ = false;
    // A caller of another user, or one beyond maxConnections, is closed right after accept.
    if (!peerIsThisUser(fd) || connections_.size() >= options_.maxConnections) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>(fd, options_.maxPendingBytes);
    Connection* raw = connection.get();
    // If the greeting cannot be written, the connection is never watched or kept.
    if (!raw->channel.writeLine({kGreeting, std::to_string(kProtocolVersion), std::to_string(::getpid()), since_}))
      continue;
    raw->watch = loop_.watchReadable(fd, [this, raw] { serve(*raw); });
    connections_.push_back(std::move(connection));
    tidyLater();
  }
}

void Server::pauseAccepting() {
  // errno is read first, before the calls below can change it.
  const int error = errno;
  if (acceptPaused_) return;
  acceptPaused_ = true;
  loop_.unwatch(listenWatch_);
  listenWatch_ = 0;
  // The timer may fire after the server is gone; the weak_ptr to alive_ has then expired, and the
  // callback leaves this untouched.
  loop_.postAfter(options_.acceptPauseMs, [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    acceptPaused_ = false;
    // A request under way watches again when it ends.
    if (!busy_) listenWatch_ = loop_.watchReadable(listenFd_, [this] { accept(); });
  });
  // Said once until a caller is accepted again.
  if (std::exchange(outOfDescriptors_, true)) return;
  platform::log::warning("control socket " + path_.string() + ": no descriptor left for another caller (" +
                         std::strerror(error) + "); not accepting for " + std::to_string(options_.acceptPauseMs) +
                         " ms at a time");
}

void Server::serve(Connection& connection) {
  if (busy_) return;
  bool received = false;
  for (auto& line : connection.channel.readAvailable(&received)) {
    // A handler may close the channel partway through a batch; the remaining lines are then
    // discarded.
    if (!connection.channel.open()) break;
    // A line the channel could not unescape still gets its own DONE, so each request line is
    // answered once.
    Result result = line ? dispatch(connection, *line) : Result{kBadRequest, "bad escape in the request line"};
    connection.channel.writeLine({"DONE", std::to_string(result.code), result.message});
    // Any handled request counts as activity, even if readAvailable left received false.
    received = true;
  }
  if (received) connection.lastActive = std::chrono::steady_clock::now();
  // drop destroys the Connection, so connection must not be touched after this line.
  if (!connection.channel.open()) drop(connection);
}

Result Server::dispatch(Connection& connection, const std::vector<std::string>& fields) {
  if (fields.size() < 2 || fields[0] != "CALL")
    return {kBadRequest, "expected CALL and a verb, got \"" + (fields.empty() ? std::string() : fields[0]) + "\""};
  auto handler = handlers_.find(fields[1]);
  if (handler == handlers_.end()) return {kBadRequest, "unknown request \"" + fields[1] + "\""};
  // "CALL approve a b" gives the verb approve and the args {a, b}.
  Call call(connection.channel, fields[1], {fields.begin() + 2, fields.end()}, options_.answerTimeoutMs);
  // The handler may wait inside the loop (a pause in a scan): no other
  // request may start in the middle of this one.
  busy_ = true;
  // With every watch removed, re-entering the loop inside the handler runs no accept and serves no
  // caller; serve and tidy also return early while busy_ is set.
  unwatchAll();
  Result result;
  try {
    result = handler->second(call);
  } catch (const std::exception& e) {
    // A std::exception becomes kFailed with its message as the DONE text.
    result = {kFailed, e.what()};
  }
  watchAll();
  busy_ = false;
  // The time the request took was no caller's idleness.
  const auto now = std::chrono::steady_clock::now();
  for (auto& other : connections_) other->lastActive = now;
  return result;
}

void Server::drop(Connection& connection) {
  loop_.unwatch(connection.watch);
  // erase_if destroys the Connection the reference points to.
  std::erase_if(connections_, [&](const auto& held) { return held.get() == &connection; });
}

void Server::tidyLater() {
  // At most one timer is ever queued, and none when no caller is connected, so the chain ends with
  // the last caller.
  if (tidyQueued_ || connections_.empty()) return;
  tidyQueued_ = true;
  loop_.postAfter(kTidyMs, [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    tidyQueued_ = false;
    tidy();
    // Queues the next tick; if tidy dropped the last caller, this queues nothing.
    tidyLater();
  });
}

void Server::tidy() {
  // A request under way owns its caller; the others wait for it to end.
  if (busy_) return;
  const auto now = std::chrono::steady_clock::now();
  const auto idleLimit = std::chrono::milliseconds(options_.idleTimeoutMs);
  std::vector<Connection*> gone;
  for (auto& connection : connections_) {
    // A flush that returns true while output is pending counts as activity.
    if (connection->channel.pending() && connection->channel.flush()) connection->lastActive = now;
    // With the default idleTimeoutMs, a caller is dropped after more than 60000 ms without
    // activity.
    if (!connection->channel.open() || now - connection->lastActive > idleLimit) gone.push_back(connection.get());
  }
  // Drops are applied after the loop, because drop erases from connections_.
  for (auto* connection : gone) drop(*connection);
}

}  // namespace tollgate::control
