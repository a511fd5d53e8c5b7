/*
 * Turns the bracketed codes of status responses into typed values. The public functions first
 * compare the code's name, which must already be upper-cased, then read the arguments strictly: a
 * wrong number of words or an unreadable number gives none, not a half-filled value. The UID sets
 * of COPYUID stay as text.
 */
#include "mail/imap/imap_response.hpp"

#include <charconv>

namespace zx::mail {
namespace {

// The whole text must be digits that fit T: "42" reads, while "", "-1", "42x" and, for 32 bits,
// "4294967296" give none.
template <typename T>
std::optional<T> number_of(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The blank-separated words of a code's arguments.
std::vector<std::string_view> split_words(std::string_view text) {
  // Repeated blanks make no empty words: "42  7" gives "42" and "7".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    if (space != 0) out.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace

std::optional<ImapAppendUid> append_uid_of(const ImapResponseCode& code) {
  if (code.name != "APPENDUID") return std::nullopt;
  const auto parts = split_words(code.arguments);
  if (parts.size() != 2) return std::nullopt;
  const auto validity = number_of<std::uint32_t>(parts[0]);
  const auto uid = number_of<std::uint32_t>(parts[1]);
  if (!validity || !uid) return std::nullopt;
  return ImapAppendUid{*validity, *uid};
}

std::optional<ImapCopyUid> copy_uid_of(const ImapResponseCode& code) {
  if (code.name != "COPYUID") return std::nullopt;
  const auto parts = split_words(code.arguments);
  if (parts.size() != 3) return std::nullopt;
  const auto validity = number_of<std::uint32_t>(parts[0]);
  if (!validity) return std::nullopt;
  return ImapCopyUid{*validity, std::string(parts[1]), std::string(parts[2])};
}

std::optional<std::uint64_t> code_number(const ImapResponseCode& code, std::string_view name) {
  if (code.name != name) return std::nullopt;
  return number_of<std::uint64_t>(code.arguments);
}

}  // namespace zx::mail
