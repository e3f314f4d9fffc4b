// Server answers fed to the IMAP connection: the fuzzer's bytes are all a
// server ever says on the socket (greeting, answers, literals). Whatever
// they are, each command succeeds or throws Error; never a crash, a hang
// or an allocation beyond the limits the connection sets.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/imap/imap_connection.h"

using namespace tollgate::platform;
using namespace tollgate::platform::imap;

namespace {

// Larger answers tell the parser nothing new, and must fit in the socket.
constexpr std::size_t kLargestInput = 64 * 1024;

const ImapAccount& account() {
  static const ImapAccount made = [] {
    char path[] = "/tmp/tollgate-imap-fuzz-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, "secret\n", 7) != 7) std::abort();
    ::close(fd);
    ImapAccount account;
    account.host = "fuzz";
    account.user = "ann";
    account.passwordFile = path;
    return account;
  }();
  return made;
}

}  // namespace

// libetpan 1.9.4 leaks on some malformed answers (a BYE greeting is never
// freed; a FETCH that fails to parse after a section loses the section):
// tens of bytes per broken connection, inside the library, which is not
// instrumented, so that its allocations show no caller of ours anyway. The
// program's own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libetpan.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  int room = 256 * 1024;
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (std::size_t done = 0; done < size;) {
    auto sent = ::send(ends[1], data + done, size - done, MSG_NOSIGNAL);
    if (sent <= 0) std::abort();
    done += static_cast<std::size_t>(sent);
  }
  // Then end of file: the connection must take it for the end, never wait.
  ::shutdown(ends[1], SHUT_WR);
  try {
    auto connection = ImapConnection::TEST_overSocket(ends[0], account());
    const std::function<void()> steps[] = {
        [&] { connection->select("INBOX"); },
        [&] { connection->search(ImapConnection::Search::Unseen); },
        [&] { connection->fetch({1, 2, 3}, 1 << 16); },
        [&] { connection->fetchMessageIds({1, 2}); },
        [&] { connection->list("", "*"); },
        [&] { connection->searchFrom(2); },
        [&] { connection->move(1, "INBOX.Quarantined"); },
        [&] { connection->append("Outbox", "Subject: x\n\nhi\n", true); },
        [&] {
          connection->startIdle();
          connection->readIdle();
          connection->stopIdle();
        },
    };
    for (const auto& step : steps) {
      if (connection->broken()) break;
      try {
        step();
      } catch (const Error&) {
        // refused or failed: what a hostile answer must end in
      }
    }
  } catch (const Error&) {
    // the greeting or the login failed
  }
  ::close(ends[1]);
  return 0;
}
