/*
 * Tests the content-addressed store, where a blob is filed under its SHA-256 in a folder named by
 * the first two hex digits. The tests work in temporary folders and compare the returned values
 * with what lies on disk. They cover empty and binary content, repeated storing, the spelling of a
 * hash, a missing blob and a symbolic link inside the store.
 */
#include "core/blob_store.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zx::core {
namespace fs = std::filesystem;
namespace {

// The SHA-256 of zero bytes, which lets the tests spell out a path in advance: `e3/` followed by
// all 64 digits.
constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(BlobStore, EmptyBlobRoundTrip) {
  test::TempDir dir;
  const auto root = dir / "blobs";
  fs::create_directories(root);
  const auto blob = store_blob(root, "");
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, (StoredBlob{std::string(kEmptySha), "e3/" + std::string(kEmptySha), 0}));
  EXPECT_EQ(fs::file_size(root / "e3" / kEmptySha), 0u);
  EXPECT_EQ(read_blob_by_sha256(root, kEmptySha).value(), std::optional<std::string>(""));
}

TEST(BlobStore, SameContentTwiceIsOneFile) {
  test::TempDir dir;
  // The explicit length keeps what follows the NUL: 4 + 1 + 1 + 7 = 13 bytes.
  const std::string bytes("%PDF\0\xff binary", 13);
  const auto first = store_blob(dir.path(), bytes);
  const auto second = store_blob(dir.path(), bytes);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size_bytes, 13u);
  const auto folder = dir / first->sha256_hex.substr(0, 2);
  // A single entry rules out a second copy as well as a leftover temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(read_blob_by_sha256(dir.path(), first->sha256_hex).value(), std::optional(bytes));
}

TEST(BlobStore, CachedContentStoredAgainAsSyncedIsTheSameFile) {
  test::TempDir dir;
  const auto cached = store_blob(dir.path(), "message du serveur", Durability::Cache);
  const auto synced = store_blob(dir.path(), "message du serveur");
  ASSERT_TRUE(cached && synced);
  EXPECT_EQ(*cached, *synced);
  const auto folder = dir / cached->sha256_hex.substr(0, 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(read_blob_by_sha256(dir.path(), cached->sha256_hex).value(),
            std::optional<std::string>("message du serveur"));
}

TEST(BlobStore, HashTextIsNormalisedOrRefused) {
  test::TempDir dir;
  const std::string upper = " E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\t";
  EXPECT_EQ(blob_path(dir.path(), upper).value(), fs::canonical(dir.path()) / "e3" / kEmptySha);
  // In turn: 63 digits, 64 characters with one that is not hexadecimal, and 64 characters that try
  // to climb out of the root, so a check of the length alone would miss the last two.
  for (const std::string& bad : {std::string(kEmptySha.substr(1)), "g" + std::string(kEmptySha.substr(1)),
                                 "../" + std::string(kEmptySha.substr(3))}) {
    const auto refused = blob_path(dir.path(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(fmt_fs_safe_error(refused.error()), "empreinte SHA-256 invalide : " + bad);
  }
}

TEST(BlobStore, MissingBlobIsNoneAndPlantedLinkIsRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "blobs");
  fs::create_directories(dir / "elsewhere");
  EXPECT_EQ(read_blob_by_sha256(dir / "blobs", kEmptySha).value(), std::nullopt);
  // The link stands where the empty blob's folder `e3` belongs. Following it would write outside
  // the store, so the store must refuse and `elsewhere` must stay empty.
  fs::create_directory_symlink(dir / "elsewhere", dir / "blobs/e3");
  const auto stored = store_blob(dir / "blobs", "");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, FsSafeError::Kind::TraversalForbidden);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace zx::core
