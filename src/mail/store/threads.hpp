#pragma once
// Which conversation a newly stored message joins. A message gets its thread id once, on insert,
// and keeps it: storing it again never re-resolves.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"

namespace zx::mail {

// In order: the thread of the stored message of the same account that the In-Reply-To names, then
// of the References from the last to the first; then of the first of the account's 80 most recent
// messages whose normalised subject equals this one (when that is at least 4 bytes); else
// "th-" + the first 16 hex digits of the SHA-256 of the trimmed Message-ID, so every copy of one root
// message lands in one thread; else "th-" + a new UUID v7.
//
// Runs on a connection whose lock the caller holds, inside its transaction, and only reads. Never
// fails: a failing lookup counts as "not found" and resolution goes on with the next step.
std::string resolve_thread_id(core::Connection& connection, std::string_view account_id,
                              const std::optional<std::string>& message_id_hdr,
                              const std::optional<std::string>& in_reply_to,
                              const std::vector<std::string>& references, std::string_view subject);

// "th-" + the first 16 hex digits of the SHA-256 of the trimmed Message-ID.
std::string thread_id_from_message_id(std::string_view message_id_hdr);

// The subject form under which replies and forwards of one conversation compare equal: trims the
// subject, strips leading reply and forward prefixes ("re:", "fwd:", "fw:", "tr:", "aw:", any letter
// case, colon right after the word) one after the other, and lower-cases A-Z. A prefix written with a
// blank before its colon, a bracketed tag or a prefix in the middle stays: the matching is
// deliberately narrow so that unrelated subjects do not merge. Never fails.
std::string normalize_thread_subject(std::string_view subject);

}  // namespace zx::mail
