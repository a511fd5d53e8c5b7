// Any bytes from a server: no crash, and the parser answers the same responses whether the bytes come
// at once or in pieces (the first byte of the input picks the piece size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mail/imap/imap_response_parser.hpp"

namespace {

// The responses up to the first error or the end; the error's message last, when there was one.
std::vector<zx::mail::ImapResponse> responses(std::string_view bytes, std::size_t piece, bool& failed) {
  zx::mail::ImapResponseParser parser;
  std::vector<zx::mail::ImapResponse> out;
  failed = false;
  for (std::size_t at = 0; at < bytes.size() && !failed; at += piece) {
    parser.feed(bytes.substr(at, piece));
    while (true) {
      auto next = parser.next();
      if (!next) {
        if (next.error().message.empty()) std::abort();
        failed = true;
        break;
      }
      if (!*next) break;
      out.push_back(std::move(**next));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  bool whole_failed = false;
  bool pieces_failed = false;
  const auto whole = responses(bytes, bytes.size() + 1, whole_failed);
  const auto pieces = responses(bytes, piece, pieces_failed);
  if (whole != pieces || whole_failed != pieces_failed) std::abort();
  return 0;
}
