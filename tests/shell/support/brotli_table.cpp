/*
 * Compresses texts with Brotli at test time and lays them out as an asset table backed by storage
 * in the same object.
 */
#include "shell/support/brotli_table.hpp"

#include <brotli/encode.h>

namespace zx::shell::testing {

std::vector<unsigned char> brotli_compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  // size went in as the capacity of out and came back as the number of bytes written.
  out.resize(size);
  return out;
}

TestAssets::TestAssets(std::vector<std::pair<std::string, std::string>> files) {
  for (auto& [key, text] : files) {
    keys_.push_back(key);
    data_.push_back(brotli_compress(text));
  }
  // A second loop, because growing keys_ or data_ could move the elements the entries point into.
  for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back(AssetEntry{keys_[i], data_[i]});
}

}  // namespace zx::shell::testing
