#pragma once
// One fetched message as the parser hands it to the store (`upsert_synced_message`): its server
// position, flags, headers and addresses, bodies, snippet, sanitised HTML and attachments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"

namespace zx::mail {

struct ParsedMessage {
  std::optional<std::string> id;  // absent for fetched mail; the store then makes one
  std::string account_id;
  std::string folder_id;
  std::uint32_t imap_uid = 0;
  std::uint32_t uid_validity = 0;
  std::optional<std::int64_t> modseq;
  std::optional<std::string> message_id_hdr;  // as the parser normalised it
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;  // header order
  std::string from_name;
  std::string from_email;
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::vector<AddressEntry> bcc;
  std::vector<AddressEntry> reply_to;
  std::string subject;
  std::string snippet;
  std::string body_text;
  std::optional<std::string> body_html_sanitized;
  bool body_fetched = false;
  std::vector<AttachmentDto> attachments;
  std::int64_t remote_images_count = 0;
  bool remote_images_allowed = false;
  std::int64_t size_bytes = 0;
  std::optional<std::int64_t> sent_at;
  std::int64_t received_at = 0;
  bool is_unread = false;
  bool is_starred = false;
  bool is_answered = false;
  bool is_pinned = false;
  std::string kelvo_status = "none";  // "none", "queued", "classified" or "error"
  std::optional<std::string> raw_eml_relpath;

  bool operator==(const ParsedMessage&) const = default;
};

}  // namespace zx::mail
