/*
 * Treats an absent optional text and a blank one alike.
 */
#include "mail/store/store_support.hpp"

#include "core/text.hpp"

namespace zx::mail {

bool given(const std::optional<std::string>& text) {
  return text && !core::is_blank(*text);
}

}  // namespace zx::mail
