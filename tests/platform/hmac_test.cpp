/*
 * Checks sha256 and hmacSha256Hex against fixed known vectors, including inputs at the edges of
 * SHA-256's 64-byte block and padding. It also checks keys both shorter and longer than a block,
 * and the helpers for constant-time comparison and random hex secrets.
 */
#include "platform/hmac.h"

#include <gtest/gtest.h>

#include <string>

namespace tollgate::platform {
namespace {

// Renders each byte as two lowercase hex digits, high nibble first; for example, byte 0xab gives
// "ab".
std::string hexOf(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) out += std::string{kDigits[byte >> 4], kDigits[byte & 15]};
  return out;
}

TEST(Sha256, KnownDigestsAcrossBlockEdges) {
  EXPECT_EQ(hexOf(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexOf(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(hexOf(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes spans many blocks, so this exercises the state carried from block to block
  // over a long input.
  EXPECT_EQ(hexOf(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HmacSha256, Rfc4231Vectors) {
  // A 20-byte key is shorter than the 64-byte block, so it is used padded rather than hashed
  // first.
  EXPECT_EQ(hmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than a block is hashed first.
  EXPECT_EQ(hmacSha256Hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(HmacSha256, ComparesAndDrawsSecrets) {
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  // A shorter string that matches as a prefix must still compare unequal.
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
  auto secret = randomHex(32);
  // randomHex(32) gives 64 characters, two hex digits per byte.
  EXPECT_EQ(secret.size(), 64u);
  // Two draws must differ, so the output cannot be a fixed value.
  EXPECT_NE(secret, randomHex(32));
}

}  // namespace
}  // namespace tollgate::platform
