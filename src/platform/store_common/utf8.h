// Text repair for what comes from outside: the system only ever sees valid
// UTF-8 with the line ends it expects.
#pragma once

#include <string>
#include <string_view>

namespace tollgate::platform::store_common {

// `bytes` as valid UTF-8: well-formed sequences are kept, every other byte
// is read as Latin-1 (the usual charset of unlabelled 8-bit mail).
std::string toValidUtf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 already, or plain ASCII: such text
// needs no repair and no conversion.
bool isWellFormedUtf8(std::string_view bytes);
bool isAscii(std::string_view bytes);

// Every line end (LF, CR LF or a lone CR) becomes CR LF.
std::string withCrlf(std::string_view text);

// Every CR LF becomes LF (files of a Maildir use LF).
std::string withLf(std::string_view text);

}  // namespace tollgate::platform::store_common
