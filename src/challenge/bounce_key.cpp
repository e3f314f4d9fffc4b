/*
 * Builds challenge Message-IDs of the form "<tg." + unique + "." + key + "@" + domain + ">", and
 * finds them again in returned text. The key is the first 24 hex characters of an HMAC-SHA256 over
 * "bounce:", the lower-cased address, "/" and the unique part. A check rebuilds the key from the
 * unique part it finds and compares the two in constant time.
 */
#include "challenge/bounce_key.h"

#include "platform/hmac.h"
#include "platform/text.h"

namespace tollgate {

namespace {

constexpr std::string_view kPrefix = "<tg.";
// 96 bits of the HMAC: enough that a key cannot be guessed.
constexpr std::size_t kKeyLength = 24;

std::string keyOf(std::string_view secret, std::string_view address, std::string_view unique) {
  std::string lower(address);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return platform::hmacSha256Hex(secret, "bounce:" + lower + "/" + std::string(unique)).substr(0, kKeyLength);
}

}  // namespace

std::string challengeMessageId(std::string_view secret, std::string_view address, std::string_view unique,
                               std::string_view domain) {
  return std::string(kPrefix) + std::string(unique) + "." + keyOf(secret, address, unique) + "@" +
         std::string(domain) + ">";
}

bool carriesBounceKey(std::string_view text, std::string_view secret, std::string_view address) {
  if (secret.empty()) return false;
  for (std::size_t from = 0;;) {
    auto found = platform::findIgnoreCase(text.substr(from), kPrefix);
    if (found == std::string_view::npos) return false;
    auto at = from + found;
    // The next search starts one past this prefix, so a prefix with a wrong key does not end the
    // scan.
    from = at + 1;
    auto end = text.find('@', at);
    // Without an '@' after this prefix, no later prefix has one either.
    if (end == std::string_view::npos) return false;
    auto inner = text.substr(at + kPrefix.size(), end - at - kPrefix.size());  // unique.key
    // The last dot splits unique from key, since unique holds dots itself.
    auto dot = inner.rfind('.');
    if (dot == std::string_view::npos) continue;
    if (platform::constantTimeEquals(inner.substr(dot + 1), keyOf(secret, address, inner.substr(0, dot))))
      return true;
  }
}

}  // namespace tollgate
