/*
 * Builds a data: URL in one string, with the caller's MIME type written unchanged before the
 * encoded bytes.
 */
#include "mail/content/data_url.hpp"

#include <span>

#include "core/base64.hpp"

namespace zx::mail {

std::string make_data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," +
         core::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace zx::mail
