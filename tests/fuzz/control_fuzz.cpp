// The control socket's lines, from whichever end is hostile: a caller's
// requests reach the host, a host's boxes and lists reach the caller. Any
// byte stream read as lines must give back fields that encode to one line
// and decode to themselves, and any selection a line carries must parse to
// exactly as many flags as its list has items, and print back to itself.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/line_channel.h"
#include "control/protocol.h"

using namespace tollgate::control;

namespace {

void checkFields(const std::vector<std::string>& fields) {
  const auto line = encodeLine(fields);
  if (line.find('\n') != std::string::npos) std::abort();
  const auto back = decodeLine(line);
  if (!back || *back != fields) std::abort();
}

void checkSelection(const std::string& text, std::size_t count) {
  const auto selected = parseSelection(text, count);
  if (!selected) return;
  if (selected->size() != count) std::abort();
  const auto again = parseSelection(formatSelection(*selected), count);
  if (!again || *again != *selected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What fits the socket's buffer whole: written, then the end.
  if (size > 64 * 1024) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  const bool written = ::write(ends[0], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(ends[0]);
  if (!written) {
    ::close(ends[1]);
    return 0;
  }

  LineChannel channel(ends[1]);
  while (auto fields = channel.readLine(0)) {
    if (fields->empty()) continue;  // a line that does not decode
    checkFields(*fields);
    const auto& kind = (*fields)[0];
    if (kind == "PICK" && fields->size() >= 4) checkSelection((*fields)[3], fields->size() - 4);
    if ((kind == "CHOSEN" || kind == "ANSWER") && fields->size() == 2) checkSelection((*fields)[1], 7);
  }
  checkSelection(input, 1 + size % 40);
  return 0;
}
