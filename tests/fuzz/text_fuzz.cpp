// The Maildir store's own walks over message text: HTML made readable, vCard
// files, and the UTF-8 and line-end repairs. Any bytes; libFuzzer's time-out
// catches a walk that goes back over what it read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/maildir/vcard.h"
#include "platform/store_common/html_text.h"
#include "platform/store_common/utf8.h"

using namespace tollgate::platform::store_common;
using tollgate::platform::maildir::parseCards;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto text = htmlToText(bytes);
  if (text.starts_with('\n') || text.ends_with('\n') || text.find("\n\n\n") != std::string::npos) std::abort();

  for (const auto& card : parseCards(bytes))
    if (toValidUtf8(card.fullName) != card.fullName || toValidUtf8(card.email) != card.email) std::abort();

  auto valid = toValidUtf8(bytes);
  if (toValidUtf8(valid) != valid) std::abort();

  auto crlf = withCrlf(bytes);
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && (i + 1 == crlf.size() || crlf[i + 1] != '\n')) std::abort();
    if (crlf[i] == '\n' && (i == 0 || crlf[i - 1] != '\r')) std::abort();
  }
  if (withCrlf(withLf(crlf)) != crlf) std::abort();
  return 0;
}
