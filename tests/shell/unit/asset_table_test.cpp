/*
 * Checks how request paths become table keys and how stored files are decoded. A path ends in one
 * of three ways: a key that matches it, the launcher page as the fallback, or nothing. Most tests
 * use tables compressed at test time; the last two read the embedded table and so check what the
 * build put there.
 */
#include "shell/asset_table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/support/brotli_table.hpp"

namespace zx::shell {
namespace {

// Static, so the files are compressed once and the spans taken from the table stay valid between
// tests.
const testing::TestAssets& sample() {
  static const testing::TestAssets assets({
      {"/mail-v2.html", "<!doctype html><p>mail</p>\n"},
      {"/shared/format-ch.js", "window.f = 1;\r\n"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/index.html", "<p>launcher</p>"},
  });
  return assets;
}

// A path may leave out .html or a folder's index.html, and may end in a slash. Percent escapes are
// decoded, so %2D matches a hyphen, while %00 gives no key at all, not even the launcher page.
// Case matters: /MAIL-V2.HTML matches no key and falls back to /index.html.
TEST(AssetTable, ResolvesRequestPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/mail-v2.html", "/mail-v2.html"},
      {"/mail-v2", "/mail-v2.html"},
      {"/mail-v2.html/", "/mail-v2.html"},
      {"/shared/format%2Dch.js", "/shared/format-ch.js"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/MAIL-V2.HTML", "/index.html"},
      {"/shared/", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/nothing-here", "/index.html"},
      {"/mail-v2.html%00", std::nullopt},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(resolve_asset_key(sample().table(), path), key) << path;
}

TEST(AssetTable, WithoutTheLauncherPageAnUnknownPathIsNotFound) {
  const testing::TestAssets assets(
      std::vector<std::pair<std::string, std::string>>{{"/mail-v2.html", "<p>mail</p>"}});
  EXPECT_EQ(resolve_asset_key(assets.table(), "/mail-v2"), "/mail-v2.html");
  // The fallback exists only if the table itself holds /index.html.
  EXPECT_EQ(resolve_asset_key(assets.table(), "/"), std::nullopt);
  EXPECT_EQ(resolve_asset_key(assets.table(), "/shared/"), std::nullopt);
}

TEST(AssetTable, DecodesStoredBytesExactly) {
  const AssetEntry* entry = find_asset(sample().table(), "/shared/format-ch.js");
  ASSERT_NE(entry, nullptr);
  // The CR LF must survive decoding; line ends are evened out only when a script is hashed.
  EXPECT_EQ(decode_brotli(entry->brotli), "window.f = 1;\r\n");
}

TEST(AssetTable, RefusesDamagedOrTruncatedStreams) {
  std::vector<unsigned char> stream = testing::brotli_compress(std::string(5000, 'a') + "end");
  // Without its last two bytes the stream never reaches its end, and the text decoded up to there
  // must not be passed off as the file.
  const std::vector<unsigned char> truncated(stream.begin(), stream.end() - 2);
  EXPECT_EQ(decode_brotli(truncated), std::nullopt);
  // Here the stream itself is complete, so the decoder must also notice input that is left over.
  stream.push_back(0x42);  // bytes after the end of the stream
  EXPECT_EQ(decode_brotli(stream), std::nullopt);
}

TEST(AssetTable, EmbeddedTableCarriesTheEntryPage) {
  const AssetEntry* entry = find_asset(embedded_assets(), "/mail-v2.html");
  ASSERT_NE(entry, nullptr);
  const std::optional<std::string> page = decode_brotli(entry->brotli);
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<html"), std::string::npos);
}

TEST(AssetTable, EmbeddedTableHoldsTheMailPageAndTheNineFilesItLoads) {
  for (const char* key :
       {"/mail-v2.html", "/mail-v2.js", "/mail-v2.css", "/shared/ipc-bridge.js", "/shared/format-ch.js",
        "/shared/command-palette.js", "/shared/command-palette.css", "/shared/atelier-tokens.css",
        "/purify.min.js", "/fonts/Geist-Latin-400-700.woff2"}) {
    const AssetEntry* entry = find_asset(embedded_assets(), key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_TRUE(decode_brotli(entry->brotli).has_value()) << key;
  }
  // The loop above has already ended the test if this key is missing, so the entry can be read
  // directly.
  const std::optional<std::string> script =
      decode_brotli(find_asset(embedded_assets(), "/mail-v2.js")->brotli);
  EXPECT_TRUE(script->starts_with("/*")) << "the page script is one joined function";
  EXPECT_NE(script->find("(function () {\n'use strict';"), std::string::npos);
}

}  // namespace
}  // namespace zx::shell
