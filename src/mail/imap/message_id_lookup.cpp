#include "mail/imap/message_id_lookup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "mail/content/message_id_form.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/server_changes.hpp"

namespace zx::mail {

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

namespace {

// RFC 5322 keeps a header line under 998 bytes; an id longer than that is nobody's.
constexpr std::size_t kLongestMessageId = 998;
// A group's command line stays well under the bound servers set on a line (kMaxUidSetBytes), and its
// candidates' fetch small.
constexpr std::size_t kGroupBytes = 4000;
constexpr std::size_t kGroupIds = 100;
// What one id adds to the search line besides itself: its key, its quotes and a share of the ORs.
constexpr std::size_t kKeyBytes = 24;

bool searchable(std::string_view message_id) {
  if (message_id.empty() || message_id.size() > kLongestMessageId) return false;
  return std::ranges::all_of(message_id, [](char c) { return c >= ' ' && c < 0x7f; });
}

void append_any_of(ImapCommandWriter& writer, std::span<const std::string> sought) {
  if (sought.size() == 1) {
    writer.raw("HEADER Message-ID").quoted(sought.front());
    return;
  }
  const std::size_t half = sought.size() / 2;
  writer.raw("OR");
  append_any_of(writer, sought.first(half));
  append_any_of(writer, sought.subspan(half));
}

// The sought ids cut into groups of one search each.
std::vector<std::vector<std::string>> groups_of(const std::set<std::string>& sought) {
  std::vector<std::vector<std::string>> groups;
  std::size_t bytes = 0;
  for (const std::string& id : sought) {
    if (groups.empty() || groups.back().size() == kGroupIds || bytes + id.size() + kKeyBytes > kGroupBytes) {
      groups.emplace_back();
      bytes = 0;
    }
    groups.back().push_back(id);
    bytes += id.size() + kKeyBytes;
  }
  return groups;
}

using Exact = std::map<std::string, std::vector<std::uint32_t>>;

// The group's candidates, their Message-IDs fetched and each kept under the id it is exactly.
std::expected<Exact, ImapFault> exact_hits(ImapSession& session, std::span<const std::string> group,
                                           milliseconds limit) {
  Exact exact;
  for (const std::string& id : group) exact[id];
  auto search = message_id_search(group);
  if (!search) return std::unexpected(ImapFault::validate(search.error()));
  auto searched = session.run(*search, limit);
  if (!searched) return std::unexpected(std::move(searched.error()));
  std::vector<std::uint32_t> candidates;
  for (const ImapResponse& response : searched->untagged)
    if (const auto* found = std::get_if<ImapSearch>(&response))
      candidates.insert(candidates.end(), found->numbers.begin(), found->numbers.end());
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
      if (!id) continue;
      if (const auto sought = exact.find(angle_bracket_message_id(*id)); sought != exact.end())
        sought->second.push_back(*message->uid);
    }
  }
  return exact;
}

// What the server said of the ids sought, in their own form.
struct Said {
  Exact exact;
  std::map<std::string, ImapFault> failed;
  std::vector<std::string> lost_on;
};

// A group refused is asked again in halves, down to the id the server cannot search.
void look_up_group(ImapSession& session, std::span<const std::string> group, milliseconds limit, Said& said) {
  const bool was_usable = session.usable();
  auto hits = exact_hits(session, group, limit);
  if (hits) {
    said.exact.merge(*hits);
    return;
  }
  if (session.usable() && group.size() > 1) {
    const std::size_t half = group.size() / 2;
    look_up_group(session, group.first(half), limit, said);
    look_up_group(session, group.subspan(half), limit, said);
    return;
  }
  // Lost on this exchange, not on one before it, nor by the program's own stop.
  const bool lost_here = was_usable && !session.usable() && hits.error().kind != ImapFault::Kind::Stopped;
  if (lost_here && said.lost_on.empty()) said.lost_on.assign(group.begin(), group.end());
  for (const std::string& id : group) said.failed.emplace(id, hits.error());
}

}  // namespace

std::expected<ImapCommand, std::string> message_id_search(std::span<const std::string> sought) {
  ImapCommandWriter writer("UID SEARCH");
  if (!sought.empty()) append_any_of(writer, sought);
  return writer.finish();
}

MessageIdHits look_up_message_ids(ImapSession& session, std::span<const std::string> message_ids,
                                  milliseconds limit) {
  std::set<std::string> sought;
  for (const std::string& id : message_ids)
    if (const std::string form = angle_bracket_message_id(id); searchable(form)) sought.insert(form);
  Said said;
  for (const std::vector<std::string>& group : groups_of(sought)) {
    if (!said.lost_on.empty()) {
      // Nothing more can be asked on a session gone: the rest are not known, for the same reason.
      const ImapFault why = said.failed.at(said.lost_on.front());
      for (const std::string& id : group) said.failed.emplace(id, why);
      continue;
    }
    look_up_group(session, group, limit, said);
  }
  MessageIdHits hits;
  for (const std::string& id : message_ids) {
    const std::string form = angle_bracket_message_id(id);
    if (const auto failed = said.failed.find(form); failed != said.failed.end())
      hits.not_known.emplace(id, failed->second);
    else if (const auto exact = said.exact.find(form); exact != said.exact.end())
      hits.uids[id] = exact->second;
    else
      hits.uids[id];  // not searchable: no message can be found by it
    if (std::ranges::find(said.lost_on, form) != said.lost_on.end()) hits.lost_on.push_back(id);
  }
  return hits;
}

std::expected<std::map<std::string, std::vector<std::uint32_t>>, ImapFault> uids_with_message_ids(
    ImapSession& session, std::span<const std::string> message_ids, milliseconds limit) {
  MessageIdHits hits = look_up_message_ids(session, message_ids, limit);
  if (!hits.not_known.empty()) return std::unexpected(std::move(hits.not_known.begin()->second));
  return std::move(hits.uids);
}

std::expected<std::vector<std::uint32_t>, ImapFault> uids_with_message_id(ImapSession& session,
                                                                          std::string_view message_id,
                                                                          milliseconds limit) {
  const std::string id(message_id);
  auto found = uids_with_message_ids(session, std::span(&id, 1), limit);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(found->at(id));
}

}  // namespace zx::mail
