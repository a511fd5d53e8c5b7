/*
 * Turns the two UID sets of a copy answer into source and target pairs. Each set is expanded into
 * a flat list in written order, and the lists are then joined index by index. A malformed set, an
 * excess over the limit or a length mismatch gives an empty result, never a partial one.
 */
#include "mail/imap/copied_uids.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace zx::mail {
namespace {

std::optional<std::uint32_t> uid_of(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a nonzero decimal that fits 32 bits, so "", "12x", "0" and "*" are
  // refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
    return std::nullopt;
  return value;
}

// The UIDs of a set, in written order; none when it is malformed or names more than `most`.
std::optional<std::vector<std::uint32_t>> expand(std::string_view set, std::size_t most) {
  std::vector<std::uint32_t> uids;
  while (true) {
    const std::size_t comma = set.find(',');
    const std::string_view item = set.substr(0, comma);
    const std::size_t colon = item.find(':');
    const auto first = uid_of(item.substr(0, colon));
    const auto last = colon == std::string_view::npos ? first : uid_of(item.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    const std::uint32_t low = std::min(*first, *last);
    const std::uint32_t high = std::max(*first, *last);
    // Tested before the range is expanded, so a huge one costs no memory. With `most` 4 and
    // "4,7:9", one UID is held when 7:9 arrives: 9 - 7 = 2 is below the 3 places left, so it fits.
    if (high - low >= most - std::min(most, uids.size())) return std::nullopt;
    // The 64-bit counter lets a range ending at 4294967295 finish; a 32-bit one would wrap to 0
    // and loop forever.
    for (std::uint64_t uid = low; uid <= high; ++uid) uids.push_back(static_cast<std::uint32_t>(uid));
    if (comma == std::string_view::npos) return uids;
    set.remove_prefix(comma + 1);
  }
}

}  // namespace

std::vector<CopiedUid> copied_uid_pairs(const ImapCopyUid& code, std::size_t most) {
  const auto sources = expand(code.source_uids, most);
  const auto targets = expand(code.target_uids, most);
  if (!sources || !targets || sources->size() != targets->size()) return {};
  std::vector<CopiedUid> pairs;
  pairs.reserve(sources->size());
  for (std::size_t i = 0; i < sources->size(); ++i) pairs.push_back({(*sources)[i], (*targets)[i]});
  return pairs;
}

}  // namespace zx::mail
