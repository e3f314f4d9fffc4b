#include "control/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "control/line_channel.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace tollgate::control {

namespace {

[[noreturn]] void failWith(const std::string& what, const std::filesystem::path& path) {
  throw ControlError(what + " " + path.string() + ": " + std::strerror(errno));
}


// The socket's folder must be ours alone: anyone who can write there could
// put their own socket in the host's place.
void makePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) failWith("cannot create the control folder", folder);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) failWith("cannot inspect the control folder", folder);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
    throw ControlError("the control folder " + folder.string() +
                       " must be a folder of this user that nobody else may enter (mode 0700)");
}

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path)
    throw ControlError("the control socket path is too long: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.string().size());
  return address;
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

struct Server::Connection {
  explicit Connection(int fd) : channel(fd) {}
  LineChannel channel;
  platform::EventLoop::WatchId watch = 0;
};

Call::Call(LineChannel& channel, std::string verb, std::vector<std::string> args, int answerTimeoutMs)
    : channel_(channel), verb_(std::move(verb)), args_(std::move(args)), answerTimeoutMs_(answerTimeoutMs) {}

void Call::output(const std::string& text) { channel_.writeLine({"OUT", text}); }

int Call::ask(const std::string& text, int style, const std::string& title) {
  const int unchanged = platform::unchangedAnswer(style);
  if (!channel_.writeLine({"BOX", std::to_string(style), title, text})) return unchanged;
  auto reply = channel_.readLine(answerTimeoutMs_);
  if (!reply || reply->size() != 2 || (*reply)[0] != "ANSWER") return unchanged;
  char* end = nullptr;
  long value = std::strtol((*reply)[1].c_str(), &end, 10);
  if (end == (*reply)[1].c_str() || *end || value < platform::answer::kOk || value > platform::answer::kNo)
    return unchanged;
  return static_cast<int>(value);
}

std::optional<std::vector<bool>> Call::pick(const Pick& list) {
  std::vector<std::string> line{"PICK", list.title, list.prompt, formatSelection(list.selected)};
  line.insert(line.end(), list.items.begin(), list.items.end());
  if (!channel_.writeLine(line)) return std::nullopt;
  auto reply = channel_.readLine(answerTimeoutMs_);
  if (!reply || reply->size() != 2 || (*reply)[0] != "CHOSEN") return std::nullopt;
  auto chosen = parseSelection((*reply)[1], list.items.size());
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
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
    int saved = errno;
    ::close(listenFd_);
    errno = saved;
    failWith("cannot listen on the control socket", path_);
  }
  watchAll();
}

Server::~Server() {
  unwatchAll();
  connections_.clear();
  ::close(listenFd_);
  ::unlink(path_.c_str());
}

void Server::on(const std::string& verb, Handler handler) { handlers_[verb] = std::move(handler); }

void Server::watchAll() {
  listenWatch_ = loop_.watchReadable(listenFd_, [this] { accept(); });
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
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!sameUser(fd)) {
    ::close(fd);
    return;
  }
  auto connection = std::make_unique<Connection>(fd);
  Connection* raw = connection.get();
  if (!raw->channel.writeLine({kGreeting, std::to_string(kProtocolVersion), std::to_string(::getpid()), since_}))
    return;
  raw->watch = loop_.watchReadable(fd, [this, raw] { serve(*raw); });
  connections_.push_back(std::move(connection));
}

void Server::serve(Connection& connection) {
  if (busy_) return;
  for (auto& line : connection.channel.readAvailable()) {
    Result result = line ? dispatch(connection, *line) : Result{kBadRequest, "bad escape in the request line"};
    connection.channel.writeLine({"DONE", std::to_string(result.code), result.message});
  }
  if (!connection.channel.open()) drop(connection);
}

Result Server::dispatch(Connection& connection, const std::vector<std::string>& fields) {
  if (fields.size() < 2 || fields[0] != "CALL")
    return {kBadRequest, "expected CALL and a verb, got \"" + (fields.empty() ? std::string() : fields[0]) + "\""};
  auto handler = handlers_.find(fields[1]);
  if (handler == handlers_.end()) return {kBadRequest, "unknown request \"" + fields[1] + "\""};
  Call call(connection.channel, fields[1], {fields.begin() + 2, fields.end()}, options_.answerTimeoutMs);
  // The handler may wait inside the loop (a pause in a scan): no other
  // request may start in the middle of this one.
  busy_ = true;
  unwatchAll();
  Result result;
  try {
    result = handler->second(call);
  } catch (const std::exception& e) {
    result = {kFailed, e.what()};
  }
  watchAll();
  busy_ = false;
  return result;
}

void Server::drop(Connection& connection) {
  loop_.unwatch(connection.watch);
  std::erase_if(connections_, [&](const auto& held) { return held.get() == &connection; });
}

}  // namespace tollgate::control
