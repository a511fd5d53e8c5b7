#pragma once
// The search box: free words through the full-text index, ranked by relevance, with the filter
// tokens of search_query.hpp as plain conditions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/records/message_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

inline constexpr std::uint32_t kMaxSearchResults = 200;

// One page (no offset), the limit clamped to 1..200. With free words: best match first, then newest;
// without: newest first. `latency_ms` covers parsing, the wait for the lock, the query and the
// attachment reads.
StoreResult<SearchResultDto> search_messages(const MailDb& db, std::string_view text,
                                             const std::optional<std::string>& account_id,
                                             const std::optional<std::string>& folder_id,
                                             std::string_view filter, std::uint32_t limit);

}  // namespace zx::mail
