/*
 * Checks the layout and ordering of generated UUIDs, two known SHA-256 digests, and that wiping a
 * string clears its memory as well as its length.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/crypto.hpp"
#include "core/uuid.hpp"

namespace zx::core {
namespace {

TEST(Uuid, FormatAndVersion) {
  for (int i = 0; i < 100; ++i) {
    const std::string v4 = uuid_v4(), v7 = uuid_v7();
    ASSERT_TRUE(is_uuid_text(v4)) << v4;
    ASSERT_TRUE(is_uuid_text(v7)) << v7;
    EXPECT_EQ(v4[14], '4');
    EXPECT_EQ(v7[14], '7');
    // Index 19 opens the fourth group. Its top two bits are the variant, binary 10, which leaves
    // the digits 8 to b.
    EXPECT_NE(std::string("89ab").find(v4[19]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(v7[19]), std::string::npos);
  }
}

TEST(Uuid, Version7IsOrderedEvenWithinOneMillisecond) {
  std::string previous = uuid_v7();
  std::set<std::string> seen{previous};
  for (int i = 0; i < 20000; ++i) {
    const std::string next = uuid_v7();
    // Fixed-width text with hyphens in fixed places sorts like the number it spells.
    ASSERT_LT(previous, next);
    ASSERT_TRUE(seen.insert(next).second);
    previous = next;
  }
}

TEST(Crypto, Sha256KnownAnswers) {
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, WipeClearsTheWholeBuffer) {
  std::string secret = "hunter2-hunter2-hunter2-hunter2";
  // Pointer and capacity are taken before the wipe, which empties the string but must leave its
  // buffer in place.
  const char* data = secret.data();
  const std::size_t capacity = secret.capacity();
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0');
}

}  // namespace
}  // namespace zx::core
