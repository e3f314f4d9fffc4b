// The settings hive reader: any text is read or refused with a line number,
// and what is read writes back to a text that reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/regfile/regedit_format.h"

using namespace tollgate::platform;
using namespace tollgate::platform::regfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Hive hive;
  if (auto error = parseRegedit(text, hive)) {
    if (error->line == 0 || error->reason.empty()) std::abort();
    return 0;
  }
  auto written = writeRegedit(hive);
  Hive again;
  if (auto error = parseRegedit(written, again)) {
    std::fprintf(stderr, "the written hive does not read back: line %zu: %s\n%s", error->line, error->reason.c_str(),
                 written.c_str());
    std::abort();
  }
  if (!(again == hive) || writeRegedit(again) != written) {
    std::fprintf(stderr, "the written hive reads back differently:\n%s", written.c_str());
    std::abort();
  }
  return 0;
}
