#include "mail/imap/message_id_lookup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/text.hpp"
#include "mail/content/message_id_form.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/message_id_search.hpp"
#include "mail/imap/passing_refusal.hpp"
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

// A group's command line stays well under the bound servers set on a line (kMaxUidSetBytes), and its
// candidates' fetch small.
constexpr std::size_t kGroupBytes = 4000;
constexpr std::size_t kGroupIds = 100;
// What one id adds to the search line besides itself: its key, its quotes or literal's count, and a
// share of the ORs.
constexpr std::size_t kKeyBytes = 24;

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
                                           MessageIdKeys keys, milliseconds limit) {
  Exact exact;
  for (const std::string& id : group) exact[id];
  auto search = message_id_search(group, keys);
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

// RFC 3501 6.4.4: the server's word that it does not search in that charset, whatever the id.
bool charset_refused(const ImapFault& fault) {
  return fault.refusal && fault.refusal->code && fault.refusal->code->name == "BADCHARSET";
}

// What the server said of the ids sought, in their own form.
struct Said {
  Exact exact;
  std::map<std::string, ImapFault> failed;
  std::map<std::string, std::string> unsought;
  std::vector<std::string> lost_on;
};

// What a session's groups have met so far, for the groups after them.
struct Pass {
  std::optional<ImapFault> lost;  // the failure the session was lost on
  std::optional<std::string> charset_refusal;
};

// Whether `form` could be a header of Latin-1 bytes as the store keeps it: the message parser reads 8-bit
// bytes that are not UTF-8 as Latin-1, so every character of such an id is below U+0100.
bool may_be_read_from_latin1(std::string_view form) {
  for (std::size_t at = 0; at < form.size();)
    if (core::next_code_point(form, at) > 0xff) return false;
  return true;
}

// A server holds such a header in its Latin-1 bytes, which no UTF-8 search matches (Dovecot reads them as
// U+FFFD): a search that found no message with such an id is no word on whether the mailbox holds it.
void set_apart_not_found(Exact& exact, Said& said) {
  for (auto found = exact.begin(); found != exact.end();) {
    if (!found->second.empty() || !may_be_read_from_latin1(found->first)) {
      ++found;
      continue;
    }
    said.unsought.emplace(
        found->first,
        "Message-ID introuvable en UTF-8, que le serveur garde peut-etre en Latin-1 : aucune "
        "recherche ne peut le trouver");
    found = exact.erase(found);
  }
}

// How a group's look-up ended.
enum class GroupEnd {
  Answered,          // some of its ids answered (or cannot be sought)
  RefusedForAMoment  // every search of it refused with a word that says try again: none answered
};

// A group refused is asked again in halves, down to the id the server cannot search. A refusal that says try
// again may be about one id (a search the server cannot make now) or about every search: once a half is
// refused that way through and through, the other half is asked once as a whole (`split` false), and not
// split when refused: a server that refuses every search for a moment costs a few searches a group, not one
// an id, and one id it cannot search now still holds back only itself.
GroupEnd look_up_group(ImapSession& session, std::span<const std::string> group, MessageIdKeys keys,
                       milliseconds limit, Said& said, Pass& pass, bool split = true) {
  const bool was_usable = session.usable();
  auto hits = exact_hits(session, group, keys, limit);
  if (hits) {
    if (sent_as_literal(keys)) set_apart_not_found(*hits, said);
    said.exact.merge(*hits);
    return GroupEnd::Answered;
  }
  if (sent_as_literal(keys) && charset_refused(hits.error())) {
    pass.charset_refusal = "le serveur ne cherche pas en UTF-8 : " + hits.error().text;
    for (const std::string& id : group) said.unsought.emplace(id, *pass.charset_refusal);
    return GroupEnd::Answered;
  }
  const bool for_a_moment = outcome_unknown(hits.error());
  if (session.usable() && group.size() > 1 && (split || !for_a_moment)) {
    const std::size_t half = group.size() / 2;
    const GroupEnd first = look_up_group(session, group.first(half), keys, limit, said, pass);
    const bool whole = !(for_a_moment && first == GroupEnd::RefusedForAMoment);
    const GroupEnd second = look_up_group(session, group.subspan(half), keys, limit, said, pass, whole);
    return first == GroupEnd::Answered || second == GroupEnd::Answered ? GroupEnd::Answered
                                                                       : GroupEnd::RefusedForAMoment;
  }
  // Lost on this exchange, not on one before it, nor by the program's own stop.
  const bool lost_here = was_usable && !session.usable() && hits.error().kind != ImapFault::Kind::Stopped;
  if (lost_here && !pass.lost) {
    pass.lost = hits.error();
    said.lost_on.assign(group.begin(), group.end());
  }
  for (const std::string& id : group) said.failed.emplace(id, hits.error());
  return for_a_moment ? GroupEnd::RefusedForAMoment : GroupEnd::Answered;
}

// One group asked, or answered at once from what the groups before it met.
Said said_of_group(ImapSession& session, std::span<const std::string> group, MessageIdKeys keys,
                   milliseconds limit, Pass& pass) {
  Said said;
  if (pass.lost) {
    // Nothing more can be asked on a session gone: the rest are not known, for the same reason.
    for (const std::string& id : group) said.failed.emplace(id, *pass.lost);
  } else if (sent_as_literal(keys) && pass.charset_refusal) {
    for (const std::string& id : group) said.unsought.emplace(id, *pass.charset_refusal);
  } else {
    (void)look_up_group(session, group, keys, limit, said, pass);
  }
  return said;
}

// The ids sought, by the form they are sought in, and how each form can be sent.
struct Sought {
  std::map<std::string, std::vector<std::string>> given_of_form;
  std::set<std::string> quoted;
  std::set<std::string> literal;
  std::map<std::string, std::string> unsought;
};

Sought sorted_out(std::span<const std::string> message_ids) {
  Sought sought;
  for (const std::string& id : message_ids) {
    std::string form = angle_bracket_message_id(id);
    std::vector<std::string>& given = sought.given_of_form[form];
    if (std::ranges::find(given, id) == given.end()) given.push_back(id);
    if (given.size() > 1) continue;
    const MessageIdSending how = message_id_sending(form);
    if (how.refused)
      sought.unsought.emplace(std::move(form), *how.refused);
    else if (how.keys == MessageIdKeys::Quoted)
      sought.quoted.insert(std::move(form));
    else
      sought.literal.insert(std::move(form));
  }
  return sought;
}

// What `said` tells of the forms of `group`, keyed by the ids as given.
MessageIdHits as_given(const Said& said, std::span<const std::string> group, const Sought& sought) {
  MessageIdHits hits;
  for (const std::string& form : group) {
    const bool lost_on = std::ranges::find(said.lost_on, form) != said.lost_on.end();
    for (const std::string& id : sought.given_of_form.at(form)) {
      if (const auto failed = said.failed.find(form); failed != said.failed.end()) {
        hits.not_known.emplace(id, failed->second);
      } else if (const auto unsought = said.unsought.find(form); unsought != said.unsought.end()) {
        hits.uids[id];
        hits.cannot_be_sought.emplace(id, unsought->second);
      } else {
        hits.uids[id] = said.exact.at(form);
      }
      if (lost_on) hits.lost_on.push_back(id);
    }
  }
  return hits;
}

void add_to(MessageIdHits& all, MessageIdHits group) {
  all.uids.merge(group.uids);
  all.not_known.merge(group.not_known);
  all.cannot_be_sought.merge(group.cannot_be_sought);
  all.lost_on.insert(all.lost_on.end(), group.lost_on.begin(), group.lost_on.end());
}

std::vector<std::string> keys_of(const std::map<std::string, std::string>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

}  // namespace

MessageIdHits look_up_message_ids(ImapSession& session, std::span<const std::string> message_ids,
                                  milliseconds limit,
                                  const std::function<void(const MessageIdHits& of_this_group)>& on_group,
                                  const std::function<bool()>& go_on) {
  const Sought sought = sorted_out(message_ids);
  MessageIdHits all;
  const auto tell = [&](const Said& said, std::span<const std::string> group) {
    MessageIdHits hits = as_given(said, group, sought);
    if (on_group) on_group(hits);
    add_to(all, std::move(hits));
  };
  if (!sought.unsought.empty()) {
    Said unsought;
    unsought.unsought = sought.unsought;
    tell(unsought, keys_of(sought.unsought));
  }
  bool asked = false;
  const auto goes_on = [&] { return !std::exchange(asked, true) || !go_on || go_on(); };
  Pass pass;
  for (const std::vector<std::string>& group : groups_of(sought.quoted)) {
    if (!goes_on()) return all;
    tell(said_of_group(session, group, MessageIdKeys::Quoted, limit, pass), group);
  }
  if (sought.literal.empty()) return all;
  // Sent straight on where the server allows it: one round trip a group instead of one an id.
  MessageIdKeys literals = MessageIdKeys::Utf8Literals;
  if (session.has_capability("LITERAL+") || session.has_capability("LITERAL-"))
    literals = MessageIdKeys::Utf8LiteralsPlus;
  for (const std::vector<std::string>& group : groups_of(sought.literal)) {
    if (!goes_on()) return all;
    tell(said_of_group(session, group, literals, limit, pass), group);
  }
  return all;
}

MessageIdHits look_up_message_ids(ImapSession& session, std::span<const std::string> message_ids,
                                  milliseconds limit) {
  return look_up_message_ids(session, message_ids, limit, {});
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
