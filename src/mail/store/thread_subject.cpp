#include "mail/store/thread_subject.hpp"

#include <array>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// Byte length of the reply or forward prefix at the start of `text`, or 0 when there is none.
std::size_t prefix_length(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"re:", "fwd:", "fw:", "tr:", "aw:"};
  const std::string lower = core::ascii_lower(text.substr(0, 4));
  for (std::string_view prefix : kPrefixes) {
    if (lower.starts_with(prefix)) return prefix.size();
  }
  return 0;
}

}  // namespace

std::string normalize_thread_subject(std::string_view subject) {
  std::string_view rest = core::trim(subject);
  while (rest.size() >= 3) {
    const std::size_t length = prefix_length(rest);
    if (length == 0) break;
    rest = core::trim_start(rest.substr(length));
  }
  return core::ascii_lower(rest);
}

}  // namespace zx::mail
