// Reading a message file of the Maildir store: any bytes give a message or
// an Error, never a crash, and every text handed out is valid UTF-8.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/store_common/mime.h"
#include "platform/store_common/utf8.h"

using namespace tollgate::platform;
using namespace tollgate::platform::store_common;

namespace {

// The input as a file, without touching the disk.
const std::string& messageFile(const std::uint8_t* data, std::size_t size) {
  static int fd = ::memfd_create("message", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  return path;
}

void requireValid(const std::string& text) {
  if (toValidUtf8(text) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& file = messageFile(data, size);
  for (auto depth : {ReadDepth::Headers, ReadDepth::Full}) {
    try {
      auto message = readMessage(file, 1 << 20, depth);
      requireValid(message.subject);
      requireValid(message.to);
      requireValid(message.body);
      requireValid(message.transportHeaders);
      if (message.sender) requireValid(message.sender->address);
      for (auto& [name, value] : message.headers) {
        requireValid(name);
        requireValid(value);
      }
    } catch (const Error&) {
    }
  }
  try {
    readAttachments(file, 1 << 20);
  } catch (const Error&) {
  }
  return 0;
}
