/*
 * Turns a request path into an embedded page's bytes and media type. A path is first resolved to a
 * key that the table holds; the entry under that key carries compressed bytes, which are then
 * expanded whole in memory, and the key's suffix decides the content type. No state is kept
 * between calls, and a failed lookup or decode comes back as an empty optional or a null pointer.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <array>
#include <memory>
#include <utility>

namespace zx::shell {
namespace {

std::optional<std::string> percent_decode(std::string_view path) {
  const std::string text(path);
  // A decoded NUL is refused by GLib: such a path names nothing.
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(text.c_str(), nullptr), &g_free);
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

}  // namespace

// The answer points into the table's own storage, so it is valid only as long as that storage is.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key) {
  for (const AssetEntry& entry : table) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::optional<std::string> resolve_asset_key(std::span<const AssetEntry> table,
                                             std::string_view request_path) {
  // One trailing slash goes before decoding, so "/help/" and "/help" resolve alike; a trailing
  // "%2F" is not yet a slash here and stays.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::optional<std::string> path = percent_decode(request_path);
  if (!path) return std::nullopt;
  if (path->starts_with('/')) path->erase(0, 1);
  if (path->empty()) *path = "index.html";
  // "/help" is tried as "/help", "/help.html", "/help/index.html" and last "/index.html"; the
  // first key in the table wins.
  const std::string key = "/" + *path;
  // The last step answers every other path of the origin with the launcher page.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (find_asset(table, candidate) != nullptr) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> decode_brotli(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  while (true) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    // The decoder lowers available_out by what it wrote, so the difference is the fresh byte
    // count. It is appended before the result is looked at, because the final bytes can arrive
    // together with success.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    // Bytes left after the stream's end make the whole input invalid.
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends before the stream does
  }
}

std::string_view content_type_for(std::string_view key) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [suffix, type] : types) {
    if (key.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

}  // namespace zx::shell
