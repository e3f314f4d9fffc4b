// The pending digest's hostile inputs: any subject may claim to be a
// command of its links, and any sender, subject or id ends up in its text.
// A command read as valid must be exactly one that the secret's holder
// wrote, and no field may add a line to the digest.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "digest/digest.h"

using namespace tollgate;

namespace {

constexpr const char* kSecret = "0123456789abcdef";

int linesStartingWith(const std::string& text, const std::string& start) {
  int count = 0;
  std::size_t at = 0;
  while (true) {
    if (text.compare(at, start.size(), start) == 0) ++count;
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return count;
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const auto read = readCommand(input, kSecret);
  if (read.check == CommandCheck::kValid &&
      readCommand(commandSubject(kSecret, read.command), kSecret).command != read.command)
    std::abort();

  const auto now = platform::TimePoint(std::chrono::seconds(1765000000));
  // Any time a subject claims, however far off, is weighed without overflow.
  commandExpired(read.command, now, std::chrono::hours(72));
  const HeldEntry entry{input, input, input, now, now + std::chrono::hours(1)};
  const auto text = composeDigest({entry}, now, "ann@home.example", kSecret);
  if (linesStartingWith(text.body, "  Release: ") != 1 || linesStartingWith(text.body, "  From:") != 1 ||
      linesStartingWith(text.body, "Release all of the above:") != 1)
    std::abort();
  return 0;
}
