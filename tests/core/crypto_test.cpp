/*
 * Compares SHA-256 with known digests and checks the layout of version 4 UUIDs. The digest cases
 * share one parameterised test that feeds its pieces in turn. UUIDs are tested from random bytes
 * for form and uniqueness, and from fixed bytes to show exactly which bits are overwritten.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorna::crypto {
namespace {

struct DigestCase {
  std::vector<std::string> pieces;
  std::string hex;
};

class Sha256Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Test, KnownDigests) {
  Sha256 digest;
  // An empty list makes no Update call at all, so the first case is the digest of no input.
  for (const auto& piece : GetParam().pieces) digest.Update(piece);
  EXPECT_EQ(digest.HexDigest(), GetParam().hex);
}

// FIPS 180-2 examples; the split input must hash like the whole.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Test,
    ::testing::Values(DigestCase{{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      DigestCase{{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      DigestCase{{"abcdbcdecdefdefgefghfghighijhi", "jkijkljklmklmnlmnomnopnopq"},
                                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      DigestCase{{std::string(1000000, 'a')},
                                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(RandomUuid, VersionFourLayoutAndNoRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = randomUuid();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 36u);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ((*id)[k], '-');
    EXPECT_EQ((*id)[14], '4');
    // The variant fixes the top two bits of this digit to 10, which leaves only 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidFromBytes, SetsVersionAndVariantBitsOnly) {
  std::array<unsigned char, 16> all{};
  all.fill(0xff);
  // Of all the set bits, only the version digit drops from f to 4 and the variant byte from ff to
  // bf. With zero bytes the same places become 4 and 80.
  EXPECT_EQ(uuidFromBytes(all), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuidFromBytes({}), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace vorna::crypto
