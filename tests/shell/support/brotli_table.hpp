#pragma once
// Builds asset tables in tests: files compressed with Brotli at test time.
#include <string>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"

namespace zx::shell::testing {

std::vector<unsigned char> brotli_compress(const std::string& text);

// Owns the compressed files of a table; the entries point into it.
class TestAssets {
 public:
  explicit TestAssets(std::vector<std::pair<std::string, std::string>> files);
  std::span<const AssetEntry> table() const { return entries_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<AssetEntry> entries_;
};

}  // namespace zx::shell::testing
