// The folder filter parser: any text is a filter or an Error, and a text
// filter written back in the filter syntax parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/filter.h"

using namespace tollgate::platform;

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? "''" : std::string(1, c);
  return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ItemFilter filter;
  try {
    filter = ItemFilter::parse(text);
  } catch (const Error& e) {
    if (e.description().empty()) std::abort();
    return 0;
  }
  if (filter.field == ItemFilter::Field::UnRead) return 0;
  if (!filter.matchesText(filter.text)) std::abort();
  auto again = ItemFilter::parse(std::string(filter.field == ItemFilter::Field::To ? "[To]" : "[SenderName]") +
                                 " = " + quoted(filter.text));
  if (again.field != filter.field || again.text != filter.text) std::abort();
  return 0;
}
