#include "platform/store_common/utf8.h"

#include <cstdint>
#include <cstring>

namespace tollgate::platform::store_common {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 (overlong forms,
// surrogates and values past U+10FFFF are not well-formed).
std::size_t sequenceLength(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead == 0xED) length = 3, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else return 0;
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

// The length of the run of ASCII bytes at the start of `bytes`, read eight
// bytes at a time: most mail text is ASCII, and every message's header block
// and body pass through here.
std::size_t asciiRun(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t run = 0;
  for (std::uint64_t word; run + sizeof word <= bytes.size(); run += sizeof word) {
    std::memcpy(&word, bytes.data() + run, sizeof word);
    if (word & kHighBits) break;
  }
  while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
  return run;
}

}  // namespace

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto run = asciiRun(bytes.substr(i))) {
      out.append(bytes.substr(i, run));
      i += run;
      continue;
    }
    if (auto length = sequenceLength(bytes, i)) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    auto latin1 = static_cast<unsigned char>(bytes[i++]);
    out += static_cast<char>(0xC0 | (latin1 >> 6));
    out += static_cast<char>(0x80 | (latin1 & 0x3F));
  }
  return out;
}

bool isWellFormedUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto run = asciiRun(bytes.substr(i));
    if (run == 0) run = sequenceLength(bytes, i);
    if (run == 0) return false;
    i += run;
  }
  return true;
}

bool isAscii(std::string_view bytes) { return asciiRun(bytes) == bytes.size(); }

std::string withCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  const char* const data = text.data();
  const std::size_t size = text.size();
  for (std::size_t pos = 0; pos < size;) {
    // A line ends at LF, or at a CR (bare, or the first half of CR LF).
    // memchr finds both quickly; a search for either byte at each position
    // cost more than the rest of a message's parse.
    const void* lf = std::memchr(data + pos, '\n', size - pos);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    if (const void* cr = std::memchr(data + pos, '\r', end - pos)) end = static_cast<const char*>(cr) - data;
    out.append(data + pos, end - pos);
    if (end == size) break;
    out += "\r\n";
    pos = end + (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

std::string withLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace tollgate::platform::store_common
