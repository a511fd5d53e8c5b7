/*
 * Picks the conversation for a message by trying its ties to stored mail from strongest to
 * weakest, and makes up an id only when none holds. The header ids are gathered into one ordered
 * list and looked up one at a time, the first hit winning; then the subject is compared, in its
 * normalised form, with that of recent mail. Lookups turn errors into an empty optional, which is
 * what lets the resolver move on to its next step.
 */
#include "mail/store/threads.hpp"

#include <array>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace zx::mail {
namespace {

constexpr int kRecentSubjectWindow = 80;
// Counted after normalising: "Re: ok" becomes "ok", 2 bytes, and so joins nothing by subject, nor
// does a blank one.
constexpr std::size_t kMinSubjectBytes = 4;

// Byte length of the reply or forward prefix at the start of `text`, or 0 when there is none.
std::size_t prefix_length(std::string_view text) {
  // None of these begins another, so their order does not change the result.
  static constexpr std::array<std::string_view, 5> kPrefixes = {"re:", "fwd:", "fw:", "tr:", "aw:"};
  // Four bytes hold the longest prefix, "fwd:"; a shorter text is taken whole and cannot match a
  // longer prefix.
  const std::string lower = core::ascii_lower(text.substr(0, 4));
  for (std::string_view prefix : kPrefixes) {
    if (lower.starts_with(prefix)) return prefix.size();
  }
  return 0;
}

// In-Reply-To first, then the References newest first; trimmed, blanks and repeats left out.
std::vector<std::string> reply_candidates(const std::optional<std::string>& in_reply_to,
                                          const std::vector<std::string>& references) {
  std::vector<std::string> candidates;
  const auto add = [&](std::string_view raw) {
    const std::string_view value = core::trim(raw);
    if (value.empty()) return;
    for (const std::string& known : candidates) {
      if (known == value) return;
    }
    candidates.emplace_back(value);
  };
  if (in_reply_to) add(*in_reply_to);
  // References run from the oldest ancestor to the nearest, so walking back tries the closest one
  // first.
  for (auto it = references.rbegin(); it != references.rend(); ++it) add(*it);
  return candidates;
}

std::optional<std::string> thread_of_message_id(core::Connection& connection, std::string_view account_id,
                                                const std::string& message_id) {
  auto statement = connection.prepare_cached(
      "SELECT thread_id FROM messages WHERE account_id = ?1 AND message_id_hdr = ?2 LIMIT 1");
  if (!statement) return std::nullopt;
  statement->bind_all(account_id, message_id);
  auto row = core::first_row(*statement, [](core::RowReader& r) { return r.text(0); });
  return row ? *row : std::nullopt;
}

std::optional<std::string> thread_of_recent_subject(core::Connection& connection, std::string_view account_id,
                                                    std::string_view subject) {
  const std::string wanted = normalize_thread_subject(subject);
  if (wanted.size() < kMinSubjectBytes) return std::nullopt;
  auto statement = connection.prepare_cached(
      "SELECT thread_id, subject FROM messages WHERE account_id = ?1 ORDER BY received_at DESC LIMIT ?2");
  if (!statement) return std::nullopt;
  statement->bind_all(account_id, kRecentSubjectWindow);
  for (;;) {
    auto more = statement->step();
    // A failed step and the end of the window both mean no match.
    if (!more || !*more) return std::nullopt;
    core::RowReader row(*statement);
    std::string thread_id = row.text(0);
    const std::string candidate = row.text(1);
    if (row.failure()) return std::nullopt;
    // Rows come newest first, so the most recent match wins.
    if (normalize_thread_subject(candidate) == wanted) return thread_id;
  }
}

}  // namespace

std::string thread_id_from_message_id(std::string_view message_id_hdr) {
  return "th-" + core::sha256_hex(core::trim(message_id_hdr)).substr(0, 16);
}

std::string resolve_thread_id(core::Connection& connection, std::string_view account_id,
                              const std::optional<std::string>& message_id_hdr,
                              const std::optional<std::string>& in_reply_to,
                              const std::vector<std::string>& references, std::string_view subject) {
  for (const std::string& candidate : reply_candidates(in_reply_to, references)) {
    if (auto thread = thread_of_message_id(connection, account_id, candidate)) return *thread;
  }
  if (auto thread = thread_of_recent_subject(connection, account_id, subject)) return *thread;
  if (message_id_hdr && !core::is_blank(*message_id_hdr)) return thread_id_from_message_id(*message_id_hdr);
  return "th-" + core::uuid_v7();
}

std::string normalize_thread_subject(std::string_view subject) {
  std::string_view rest = core::trim(subject);
  // "Re: FW: Budget" loses 3 bytes, then a blank, then 3 more and another blank, and ends as
  // "budget"; each turn shortens the text, so the loop ends.
  while (rest.size() >= 3) {
    const std::size_t length = prefix_length(rest);
    if (length == 0) break;
    rest = core::trim_start(rest.substr(length));
  }
  return core::ascii_lower(rest);
}

}  // namespace zx::mail
