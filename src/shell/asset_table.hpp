#pragma once
// The embedded pages: files of web/ compressed with Brotli at build time and compiled into the program.
// Keys are paths below web/ with "/" separators and a leading "/"; lookups compare whole keys exactly.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zx::shell {

struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> brotli;  // one raw Brotli stream, decoded length not stored
};

// The table the build embedded (generated at build time).
std::span<const AssetEntry> embedded_assets();

// The key that answers a request path, or none. Percent-encoding is decoded; a path that names no
// entry is answered with "/index.html" when the table has it. A path whose decoding holds a NUL names
// nothing.
std::optional<std::string> resolve_asset_key(std::span<const AssetEntry> table,
                                             std::string_view request_path);

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key);

// Decodes a whole Brotli stream; none when it is damaged or truncated.
std::optional<std::string> decode_brotli(std::span<const unsigned char> stream);

std::string_view content_type_for(std::string_view key);

}  // namespace zx::shell
