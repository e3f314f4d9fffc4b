// SHA-256 and HMAC-SHA-256 (FIPS 180-4, RFC 2104), for the keys this program
// puts on the mail it sends and the release tokens of the pending digest:
// short values that only the holder of the secret can make.
//
//   auto tag = hmacSha256Hex(secret, "release:1700000000.M1P2.host");
//   bool ok = constantTimeEquals(tag.substr(0, 20), offered);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tollgate::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
Sha256Digest hmacSha256(std::string_view key, std::string_view message);
// The HMAC in lower-case hexadecimal (64 characters).
std::string hmacSha256Hex(std::string_view key, std::string_view message);
// Compares without leaking through timing where the first difference lies.
bool constantTimeEquals(std::string_view a, std::string_view b);
// `bytes` random bytes from the system's source, in lower-case hexadecimal.
std::string randomHex(std::size_t bytes);

}  // namespace tollgate::platform
