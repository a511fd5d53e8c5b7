// The building blocks of the vault: the cipher wrapper, base64 and the plaintext map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aead.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/secret_map.hpp"
#include "core/vault.hpp"

namespace zx::core {
namespace {

// Takes two digits at a time and ignores an odd last one, so "abc" gives the single byte 0xab.
// Characters that are not hex make std::stoi throw when they start a pair.
std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::vector<unsigned char> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Aead, Rfc8439Section282Vector) {
  std::array<unsigned char, 32> key{};
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0x80 + i);
  const auto nonce = from_hex("070000004041424344454647");
  const auto aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const auto plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.");
  // The ciphertext is as long as the plaintext, 114 bytes, and the 16-byte tag follows it on the
  // last line.
  const auto expected = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  // The nonce length is part of the span's type. The span owns nothing, so the vector must outlive
  // it.
  const std::span<const unsigned char, 12> n(nonce.data(), 12);

  auto sealed = chacha20_poly1305_seal(key, n, aad, plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, expected);

  // Opens the published bytes and not the sealed ones, so an error shared by both directions
  // cannot cancel itself out.
  auto opened = chacha20_poly1305_open(key, n, aad, expected);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plaintext);

  // The first byte lies in the ciphertext and the last in the tag; changing one bit of either must
  // make opening fail.
  for (std::size_t flip : {std::size_t{0}, expected.size() - 1}) {
    auto tampered = expected;
    tampered[flip] ^= 0x01;
    EXPECT_FALSE(chacha20_poly1305_open(key, n, aad, tampered)) << flip;
  }
  // The additional data is not part of the sealed output, yet the tag covers it, so opening needs
  // exactly the same bytes.
  auto other_aad = aad;
  other_aad[0] ^= 0x01;
  EXPECT_FALSE(chacha20_poly1305_open(key, n, other_aad, expected));
  // Fifteen bytes are shorter than the tag alone.
  EXPECT_FALSE(chacha20_poly1305_open(key, n, aad, std::span(expected).first(15)));
}

TEST(Base64, Rfc4648VectorsBothAlphabets) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded), bytes_of(plain)) << encoded;
    // Without a "=", find gives npos and substr keeps the whole text, as for "Zm9v".
    const std::string unpadded = encoded.substr(0, encoded.find('='));
    EXPECT_EQ(base64url_no_pad(plain), unpadded);
    EXPECT_EQ(base64url_decode_no_pad(unpadded), bytes_of(plain)) << unpadded;
  }
  // The bits of fb ff split into 62, 63 and 60. The first two are the values on which the
  // alphabets differ: "+/" against "-_".
  const auto specials = from_hex("fbff");
  EXPECT_EQ(base64_encode(specials), "+/8=");
  EXPECT_EQ(base64url_no_pad(specials), "-_8");
}

TEST(Base64, StrictDecodingRefusesNonCanonicalTexts) {
  // "Zh==" would decode to the same byte as "Zg==" if the unused low bits were ignored. They must
  // be zero, so a value has just one accepted spelling; "Zm9=" fails for the same reason.
  for (const char* text :
       {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Z===", "Zm9v\n", "Zm 9v", "Zm9-", "=Zm9", "Zg==Zg=="}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
  // Here padding itself is refused, as is "+" from the other alphabet. A lone "Z" carries six
  // bits, too few for a byte.
  for (const char* text : {"Zh", "Zm9", "Z", "Zm9+", "Zg=="}) {
    EXPECT_FALSE(base64url_decode_no_pad(text)) << text;
  }
}

TEST(MasterKey, DecodeAcceptsOnlyTheCanonical32ByteForm) {
  // Encodes the bytes 0 to 31 in order: 44 characters, the last of them padding.
  const std::string canonical = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  auto key = decode_master_key(canonical);
  ASSERT_TRUE(key);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(key->bytes()[i], i);
  // White space around the key is tolerated, including the Unicode spaces on the next line.
  EXPECT_TRUE(decode_master_key(" \t" + canonical + "\n"));
  EXPECT_TRUE(decode_master_key("\u00A0" + canonical + "\u3000"));

  const std::string refused[] = {
      canonical.substr(0, 43),                             // padding left off
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",      // 31 bytes
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8AAA==",  // 34 bytes
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=",      // leftover bits set
      "",
  };
  for (const auto& text : refused) {
    auto bad = decode_master_key(text);
    ASSERT_FALSE(bad) << text;
    // Wrong length, wrong padding and empty text are reported as the same kind.
    EXPECT_EQ(bad.error().kind, VaultError::Kind::Corrupted);
  }
}

TEST(SecretMap, WritesSortedCompactEscapedJson) {
  SecretMap map;
  map.put("b", "2");
  map.put("a", "quote \" backslash \\ line\n tab\t bell\x07 é");
  map.put("A", "x");
  EXPECT_EQ(write_secret_map(map),
            R"({"A":"x","a":"quote \" backslash \\ line\n tab\t bell\u0007 é","b":"2"})");
  EXPECT_EQ(write_secret_map(SecretMap{}), "{}");
}

TEST(SecretMap, ReadsAnyObjectOfStrings) {
  auto map =
      read_secret_map(" {\"k\" : \"\\u00e9\\ud83d\\ude00\\/\\\"\" ,\"k\":\"last\", \"x\":\"\\n\"}\r\n");
  ASSERT_TRUE(map);
  // The key k occurs twice in the text, and the later value wins.
  EXPECT_EQ(map->get("k"), "last");
  EXPECT_EQ(map->get("x"), "\n");
  EXPECT_EQ(read_secret_map(R"({"e":"\u00e9\ud83d\ude00\/\""})")->get("e"), "é😀/\"");
  EXPECT_EQ(read_secret_map("{}")->size(), 0u);

  // Values must be strings, so a number or null fails. Half a surrogate pair, a raw line break
  // inside a string, malformed UTF-8 and text after the closing brace fail too. Empty text is not
  // read as an empty map.
  for (const char* text : {"[]", "\"x\"", "{\"a\":1}", "{\"a\":null}", "{\"a\":\"b\"", "{\"a\":\"b\"} x",
                           "{\"a\":\"b\",}", "{a:\"b\"}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\\q\"}",
                           "{\"a\":\"line\nbreak\"}", "{\"a\":\"\xff\"}", ""}) {
    EXPECT_FALSE(read_secret_map(text)) << text;
  }
}

}  // namespace
}  // namespace zx::core
