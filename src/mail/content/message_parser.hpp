#pragma once
// A fetched message (the raw bytes of BODY[]) turned into the record the store keeps: headers and
// addresses, the text body and snippet, the HTML body sanitised with remote images blocked, the
// attachments with their bytes in the blob store, and the raw message as a blob. No network and no
// database access; blob files are the only side effect.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mail/content/parsed_message.hpp"

namespace zx::mail {

// What the FETCH response says besides the bytes.
struct FetchedMessageMeta {
  std::string account_id;
  std::string folder_id;
  std::uint32_t imap_uid = 0;
  std::uint32_t uid_validity = 0;
  std::optional<std::int64_t> modseq;
  std::int64_t received_at = 0;  // INTERNALDATE, or now when the server gave none
  bool is_unread = true;
  bool is_starred = false;
  bool is_answered = false;
};

inline constexpr std::size_t kMaxBlobBytes = 15728640;  // attachments and raw messages

// Fails only with "Impossible de parser le message MIME." when no message can be made of the bytes.
// The server's facts about a fetched message (ids, flags, size) and the defaults of a new row.
void fill_meta(const FetchedMessageMeta& meta, std::size_t raw_size, ParsedMessage& message);

std::expected<ParsedMessage, std::string> parse_fetched_message(std::string_view raw,
                                                                const FetchedMessageMeta& meta,
                                                                const std::filesystem::path& blob_folder);

}  // namespace zx::mail
