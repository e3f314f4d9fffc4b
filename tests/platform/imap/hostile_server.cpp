/*
 * Serves a scripted IMAP dialogue from a loopback socket on a port the system picks. An accept
 * thread polls the listener and starts one serving thread per client, recording the socket and the
 * thread under mutex_. Each serving thread reads CRLF-terminated commands and answers the few the
 * store sends. When a UID FETCH reaches badUid_, sendMessage performs the configured Fault. Every
 * blocking loop polls in 100 ms steps and checks stopping_, which the destructor sets before it
 * shuts the sockets down and joins all threads.
 */
#include "hostile_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tollgate::platform::imap::testing {

namespace fs = std::filesystem;

namespace {

// Loops because send may write fewer bytes than asked; MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// One command line (without CR LF); false when the client went away.
bool readLine(int fd, std::string& pending, std::string& line, const std::atomic<bool>& stopping) {
  // A complete line already in pending is returned before reading more, so commands that arrive
  // together are handled one by one.
  for (;;) {
    if (auto end = pending.find("\r\n"); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 2);
      return true;
    }
    pollfd watched{fd, POLLIN, 0};
    // Waking every 100 ms lets a stopping server leave a silent client.
    if (::poll(&watched, 1, 100) == 0) {
      if (stopping) return false;
      continue;
    }
    char buffer[4096];
    auto got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means an orderly close and a negative value an error; both end the session.
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  // Splits on whitespace; only the leading words are used: tag, command, subcommand and UID set.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "1:5,7" (and "*") as the UIDs it names among 1..last.
std::vector<std::uint32_t> uidsIn(const std::string& set, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  std::istringstream in(set);
  for (std::string range; std::getline(in, range, ',');) {
    auto colon = range.find(':');
    // * stands for last; for example, "3:*" with last 5 gives 3, 4 and 5.
    auto number = [&](const std::string& text) { return text == "*" ? last : static_cast<std::uint32_t>(std::stoul(text)); };
    std::uint32_t first = number(range.substr(0, colon));
    std::uint32_t end = colon == std::string::npos ? first : number(range.substr(colon + 1));
    // A reversed range such as 5:3 is read as 3:5.
    if (first > end) std::swap(first, end);
    // UIDs above last are dropped, so 4:9 with last 5 gives 4 and 5.
    for (auto uid = first; uid <= end && uid <= last; ++uid) out.push_back(uid);
  }
  // Sorted and deduplicated, so "1,1:2" yields 1 and 2 once each.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

HostileServer::HostileServer(Fault fault, std::vector<std::string> messages, std::uint32_t badUid, std::size_t padding)
    : fault_(fault), messages_(std::move(messages)), badUid_(badUid), padding_(padding) {
  std::string pattern = (fs::temp_directory_path() / "tollgate-hostile-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
  dir_ = pattern;
  std::ofstream(dir_ / "imap-password") << "secret\n";
  fs::permissions(dir_ / "imap-password", fs::perms::owner_read | fs::perms::owner_write);

  // The zero-initialized address binds to port 0 so the system chooses one, and getsockname then
  // reads back which port was given.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  // Started last, once port_ is known and the listener is ready.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer() {
  // Order matters. The flag and the listener shutdown end acceptLoop, so no client is added while
  // client sockets are shut down. The serving threads, woken by those shutdowns, are joined before
  // their sockets are closed.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : threads_) thread.join();
  for (int fd : clients_) ::close(fd);
  ::close(listener_);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

ImapAccount HostileServer::account() const {
  ImapAccount account;
  account.host = "127.0.0.1";
  account.port = port_;
  account.security = ImapAccount::Security::Plain;
  account.user = "ann";
  account.passwordFile = (dir_ / "imap-password").string();
  // One second keeps the tests of stalls and floods short.
  account.timeoutSeconds = 1;
  return account;
}

void HostileServer::acceptLoop() {
  for (;;) {
    pollfd watched{listener_, POLLIN, 0};
    if (::poll(&watched, 1, 100) == 0) {
      if (stopping_) return;
      continue;
    }
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A connection accepted while stopping is closed at once rather than served.
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.push_back(fd);
    // Registered under mutex_, so the destructor's shutdown pass sees every client socket.
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileServer::waitForHangUp(int fd) {
  char buffer[4096];
  while (!stopping_) {
    pollfd watched{fd, POLLIN, 0};
    // Data read here is thrown away; only a close or an error from the client ends the wait.
    if (::poll(&watched, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

bool HostileServer::flood(int fd, std::size_t total, char fill, bool lines) {
  std::string chunk(64 * 1024, fill);
  // With lines, each 64 KiB chunk ends in CRLF, so the flood reads as text lines.
  if (lines) chunk.replace(chunk.size() - 2, 2, "\r\n");
  // A total of SIZE_MAX makes it run until a send fails or the server stops.
  for (std::size_t sent = 0; sent < total && !stopping_; sent += chunk.size())
    if (!sendAll(fd, chunk.substr(0, std::min(chunk.size(), total - sent)))) return false;
  // Returns false when stopping, so the caller ends the session as it does for a lost client.
  return !stopping_;
}

bool HostileServer::sendMessage(int fd, std::uint32_t uid, bool withBody) {
  std::string head = "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                     " FLAGS () INTERNALDATE \"13-Dec-2026 10:00:00 +0000\"";
  // UIDs are 1-based positions in messages_.
  const std::string& bytes = messages_[uid - 1];
  // Without a body, only the size is announced, with the padding included.
  if (!withBody) return sendAll(fd, head + " RFC822.SIZE " + std::to_string(bytes.size() + padding_) + ")\r\n");
  // The announced literal counts padding_ extra bytes, which flood appends after the message
  // bytes.
  if (uid != badUid_ || fault_ == Fault::None)
    return sendAll(fd, head + " BODY[]<0> {" + std::to_string(bytes.size() + padding_) + "}\r\n" + bytes) &&
           flood(fd, padding_, 'a', true) && sendAll(fd, ")\r\n");
  // Announces the message's true size, so every fault below happens inside a literal the client
  // has accepted.
  std::string announce = head + " BODY[]<0> {" + std::to_string(bytes.size()) + "}\r\n";
  switch (fault_) {
    case Fault::CloseMidLiteral:
      sendAll(fd, announce + bytes.substr(0, bytes.size() / 2));
      return false;
    case Fault::StallMidLiteral:
      sendAll(fd, announce + bytes.substr(0, bytes.size() / 2));
      waitForHangUp(fd);
      return false;
    case Fault::EndlessLine:
      if (sendAll(fd, head + " X-")) flood(fd, SIZE_MAX, 'x');
      return false;
    case Fault::HugeAnnouncedLiteral:
      if (sendAll(fd, head + " BODY[]<0> {4294967295}\r\n")) flood(fd, SIZE_MAX, 'x');
      return false;
    case Fault::OversizedLiteral: {
      // 300 << 20 is 300 MiB, announced and then sent in full.
      constexpr std::size_t kSize = 300u << 20;
      if (sendAll(fd, head + " BODY[]<0> {" + std::to_string(kSize) + "}\r\n" + bytes) &&
          flood(fd, kSize - bytes.size(), 'x'))
        return sendAll(fd, ")\r\n");
      return false;
    }
    case Fault::MalformedFetch:
      // Returns true, so the session goes on after the garbage and the client must decide what to
      // do.
      return sendAll(fd, "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                             " INTERNALDATE \"not a date\" BODY[]<0> ((( {3}\r\nabc\r\n");
    case Fault::ByeMidFetch:
      sendAll(fd, "* BYE the server is going down\r\n");
      return false;
    case Fault::None:
    case Fault::EndlessGreeting:
    // These faults never reach here: EndlessGreeting is handled in serve, and FailedSearch at
    // search time.
    case Fault::FailedSearch: break;
  }
  return false;
}

void HostileServer::serve(int fd) {
  // The greeting never ends with CRLF, so no command is ever read on this connection.
  if (fault_ == Fault::EndlessGreeting) {
    if (sendAll(fd, "* OK [CAPABILITY IMAP4rev1] ")) flood(fd, SIZE_MAX, 'x');
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  auto last = static_cast<std::uint32_t>(messages_.size());
  std::string pending, line;
  if (!sendAll(fd, "* OK [CAPABILITY IMAP4rev1 UIDPLUS] hostile server ready\r\n")) return;
  while (readLine(fd, pending, line, stopping_)) {
    auto words = wordsOf(line);
    if (words.size() < 2) break;
    const auto& tag = words[0];
    auto command = upper(words[1]);
    std::string answer;
    if (command == "CAPABILITY") {
      answer = "* CAPABILITY IMAP4rev1 UIDPLUS\r\n";
    } else if (command == "SELECT") {
      // Every message exists in INBOX with UIDs 1..last; for example, three messages give 3 EXISTS
      // and UIDNEXT 4.
      answer = "* " + std::to_string(last) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT " +
               std::to_string(last + 1) + "] ok\r\n* FLAGS (\\Seen \\Deleted)\r\n";
    } else if (command == "UID" && words.size() > 3 && upper(words[2]) == "SEARCH") {
      // The NO is answered per command, so the connection stays usable but the messages are never
      // fetched.
      if (fault_ == Fault::FailedSearch) {
        if (!sendAll(fd, tag + " NO [SERVERBUG] the search failed\r\n")) break;
        continue;
      }
      answer = "* SEARCH";
      // Every UID matches each search, whatever its criteria.
      for (std::uint32_t uid = 1; uid <= last; ++uid) answer += " " + std::to_string(uid);
      answer += "\r\n";
    } else if (command == "UID" && words.size() > 3 && upper(words[2]) == "FETCH") {
      // BODY.PEEK[] in the request asks for bodies; otherwise only the sizes are sent.
      bool withBody = upper(line).find("BODY.PEEK[]") != std::string::npos;
      bool open = true;
      for (auto uid : uidsIn(words[3], last))
        if (!(open = sendMessage(fd, uid, withBody))) break;
      // A false from sendMessage means the fault ended the dialogue, so no tagged OK follows.
      if (!open) break;
    } else if (command == "LOGOUT") {
      sendAll(fd, "* BYE bye\r\n" + tag + " OK done\r\n");
      break;
    } else if (command != "LOGIN" && command != "NOOP") {
      if (!sendAll(fd, tag + " BAD not here\r\n")) break;
      continue;
    }
    if (!sendAll(fd, answer + tag + " OK done\r\n")) break;
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tollgate::platform::imap::testing
