#include "mail/imap/message_id_lookup.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "mail/content/message_id_form.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/server_changes.hpp"

namespace zx::mail {
namespace {

// RFC 5322 keeps a header line under 998 bytes; an id longer than that is nobody's.
constexpr std::size_t kLongestMessageId = 998;

bool searchable(std::string_view message_id) {
  if (message_id.empty() || message_id.size() > kLongestMessageId) return false;
  return std::ranges::all_of(message_id, [](char c) { return c >= ' ' && c < 0x7f; });
}

}  // namespace

std::optional<std::string> header_message_id(std::string_view raw_header) {
  constexpr std::string_view kName = "message-id:";
  std::optional<std::string> value;
  for (std::size_t at = 0; at < raw_header.size();) {
    std::size_t end = raw_header.find('\n', at);
    if (end == std::string_view::npos) end = raw_header.size();
    std::string_view line = raw_header.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;  // the header's end
    const bool continues = line.front() == ' ' || line.front() == '\t';
    if (continues && value) {
      *value += line;
    } else if (value) {
      break;
    } else if (line.size() >= kName.size() && core::ascii_iequals(line.substr(0, kName.size()), kName)) {
      value = std::string(line.substr(kName.size()));
    }
  }
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::vector<std::uint32_t>, ImapFault> uids_with_message_id(ImapSession& session,
                                                                          std::string_view message_id,
                                                                          milliseconds limit) {
  const std::string sought = angle_bracket_message_id(message_id);
  if (!searchable(sought)) return std::vector<std::uint32_t>{};
  auto search = ImapCommandWriter("UID SEARCH").raw("HEADER Message-ID").quoted(sought).finish();
  if (!search) return std::vector<std::uint32_t>{};
  auto searched = session.run(*search, limit);
  if (!searched) return std::unexpected(std::move(searched.error()));
  std::vector<std::uint32_t> candidates;
  for (const ImapResponse& response : searched->untagged)
    if (const auto* found = std::get_if<ImapSearch>(&response))
      candidates.insert(candidates.end(), found->numbers.begin(), found->numbers.end());
  if (candidates.empty()) return candidates;
  std::vector<std::uint32_t> exact;
  for (const std::string& uid_set : uid_set_chunks(candidates)) {
    auto fetch = ImapCommandWriter("UID FETCH")
                     .raw(uid_set)
                     .raw("(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
                     .finish();
    if (!fetch) return std::unexpected(ImapFault::validate(fetch.error()));
    auto fetched = session.run(*fetch, limit);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    for (const ImapResponse& response : fetched->untagged) {
      const auto* message = std::get_if<ImapFetch>(&response);
      if (message == nullptr || !message->uid || !message->header_fields) continue;
      const auto id = header_message_id(*message->header_fields);
      if (id && angle_bracket_message_id(*id) == sought) exact.push_back(*message->uid);
    }
  }
  return exact;
}

}  // namespace zx::mail
