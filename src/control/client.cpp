/*
 * Connects to a host's control socket and carries requests over it. connect checks that the
 * address fits, then checks the folder and the peer, reads the greeting and keeps the host's pid
 * and start time. call sends one CALL line and loops over the host's lines, handing OUT, BOX and
 * PICK to the handlers and writing back ANSWER or CHOSEN until DONE ends the request.
 */
#include "control/client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tollgate::control {

namespace {

// A host answers its greeting at once; one that does not within this time
// is stuck, and the caller should say so rather than hang.
constexpr int kGreetingTimeoutMs = 5000;
// The whole text must be a decimal number: "" and "2x" give the fallback, "2" gives 2.
int parseInt(const std::string& text, int fallback) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() || *end ? fallback : static_cast<int>(value);
}

}  // namespace

std::optional<Client> Client::connect(const std::filesystem::path& path, int replyTimeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps a terminating NUL only when the path is shorter than sun_path.
  if (path.string().size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.string().size());
  // Anyone who could make the folder could listen in the host's place.
  if (!requirePrivateFolder(path.parent_path())) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  LineChannel channel(fd);
  // A host whose listen queue is full keeps a connect waiting this long.
  const timeval connectLimit{kGreetingTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // With the send time-out set, a full listen queue fails the connect with EAGAIN instead of
    // waiting; any other failure means no host listens there.
    if (errno == EAGAIN || errno == EINTR)
      throw ControlError("the host on " + path.string() + " accepts no more callers now; try again");
    return std::nullopt;
  }
  if (!peerIsThisUser(fd))
    throw ControlError("the control socket " + path.string() + " is served by another user; not used");

  auto greeting = channel.readLine(kGreetingTimeoutMs);
  // At least four fields are needed: the greeting word, the version, the host pid and its start
  // time.
  if (!greeting || greeting->size() < 4 || (*greeting)[0] != kGreeting)
    throw ControlError("the host on " + path.string() + " did not greet as a tollgate host");
  if (parseInt((*greeting)[1], -1) != kProtocolVersion)
    throw ControlError("the host on " + path.string() + " speaks control protocol version " + (*greeting)[1] +
                       ", this program version " + std::to_string(kProtocolVersion) +
                       "; restart the host after an upgrade");
  Client client(std::move(channel));
  client.replyTimeoutMs_ = replyTimeoutMs;
  client.hostPid_ = parseInt((*greeting)[2], 0);
  client.hostSince_ = (*greeting)[3];
  return client;
}

Result Client::call(const std::string& verb, const std::vector<std::string>& args, const Handlers& handlers) {
  std::vector<std::string> request{"CALL", verb};
  request.insert(request.end(), args.begin(), args.end());
  if (!channel_.writeLine(request)) throw ControlError("the host hung up before the request was sent");
  for (;;) {
    auto line = channel_.readLine(replyTimeoutMs_);
    // No line while the channel is still open means the time-out ran out.
    if (!line && channel_.open())
      throw ControlError("the host did not answer the request " + verb + " within " +
                         std::to_string(replyTimeoutMs_ / 1000) + " seconds");
    if (!line) throw ControlError("the host hung up during the request " + verb);
    const auto& fields = *line;
    // An exit code that does not parse is read as kFailed.
    if (fields.size() == 3 && fields[0] == "DONE") return {parseInt(fields[1], kFailed), fields[2]};
    if (fields.size() == 2 && fields[0] == "OUT") {
      if (handlers.output) handlers.output(fields[1]);
    } else if (fields.size() == 4 && fields[0] == "BOX") {
      // The fields arrive as style, title, text, but the handler takes text first; with no ask
      // handler the answer sent is 0.
      int answer = handlers.ask ? handlers.ask(fields[3], parseInt(fields[1], 0), fields[2]) : 0;
      channel_.writeLine({"ANSWER", std::to_string(answer)});
    } else if (fields.size() >= 4 && fields[0] == "PICK") {
      Pick list{fields[1], fields[2], {fields.begin() + 4, fields.end()}, {}};
      // A proposed selection that does not parse becomes nothing picked.
      list.selected = parseSelection(fields[3], list.items.size()).value_or(std::vector<bool>(list.items.size()));
      auto chosen = handlers.pick ? handlers.pick(list) : std::optional<std::vector<bool>>(list.selected);
      // A cancel and a choice of no items both go out as an empty selection.
      channel_.writeLine({"CHOSEN", chosen ? formatSelection(*chosen) : std::string()});
    } else {
      // A line that did not decode arrives as an empty vector and ends up here too.
      throw ControlError("the host answered out of protocol: \"" + encodeLine(fields) + "\"");
    }
  }
}

}  // namespace tollgate::control
