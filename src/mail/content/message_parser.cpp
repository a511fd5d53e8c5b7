#include "mail/content/message_parser.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blob_store.hpp"
#include "core/fs_safe.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/content/char_filters.hpp"
#include "mail/content/cid_images.hpp"
#include "mail/content/html_text.hpp"
#include "mail/content/message_id_form.hpp"
#include "mail/content/mime_message.hpp"
#include "mail/content/mime_types.hpp"
#include "mail/content/remote_images.hpp"

namespace zx::mail {
namespace {

// Each id in that form, empty ones dropped, order and repeats kept.
std::vector<std::string> normalize_message_id_list(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    std::string normal = angle_bracket_message_id(id);
    if (!normal.empty()) out.push_back(std::move(normal));
  }
  return out;
}

constexpr std::string_view kUnnamedAttachment = "piece-jointe";

// The disposition's filename when it has one (even blank), else the type's name parameter. Bidi
// controls go first: they would let a name show another extension than the one it has.
std::string attachment_file_name(const MimeAttachmentPart& part) {
  const std::optional<std::string>& found =
      part.disposition && part.disposition_filename ? part.disposition_filename : part.content_type_name;
  const std::string visible = found ? strip_bidi_controls(*found) : std::string();
  const std::string_view name = core::trim(visible);
  return core::sanitize_file_name(name.empty() ? kUnnamedAttachment : name);
}

// A part without Content-Type takes the type its file name's extension is registered for, as
// mailers that leave the header out do name their files; else the MIME default the parser gave it
// (text/plain, or message/rfc822 in a digest).
std::string attachment_mime_type(const MimeAttachmentPart& part, std::string_view file_name) {
  if (!part.has_content_type) {
    if (auto registered = registered_mime_type(file_name)) return std::move(*registered);
  }
  if (part.media_subtype.empty()) return part.media_type;
  return part.media_type + "/" + part.media_subtype;
}

bool is_inline_part(const MimeAttachmentPart& part) {
  return part.content_id.has_value() ||
         (part.disposition && core::ascii_iequals(*part.disposition, "inline"));
}

std::optional<core::StoredBlob> store_if_fits(const std::filesystem::path& blob_folder,
                                              std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxBlobBytes) return std::nullopt;
  // The server keeps the message: a blob lost to a power cut is fetched again, so no sync per file.
  auto stored = core::store_blob(blob_folder, bytes, core::Durability::Cache);
  if (!stored) return std::nullopt;  // the message is kept without this blob
  return std::move(*stored);
}

// Builds the attachment rows, storing their bytes, and hands the image parts with a Content-ID
// (moved, not copied) to the cid inlining.
std::vector<AttachmentDto> build_attachments(std::vector<MimeAttachmentPart>& parts,
                                             const std::filesystem::path& blob_folder,
                                             std::vector<InlineImage>& inline_images) {
  std::vector<AttachmentDto> out;
  out.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    MimeAttachmentPart& part = parts[i];
    AttachmentDto attachment;
    attachment.id = core::uuid_v4();
    attachment.part_id = std::to_string(i + 1);
    attachment.content_id = part.content_id;
    attachment.filename = attachment_file_name(part);
    attachment.mime_type = attachment_mime_type(part, attachment.filename);
    attachment.size_bytes = part.content.size();
    attachment.is_inline = is_inline_part(part);
    if (auto blob = store_if_fits(blob_folder, part.content)) {
      attachment.sha256_hex = std::move(blob->sha256_hex);
      attachment.local_blob_relpath = std::move(blob->relpath);
      attachment.is_downloaded = true;
    }
    if (part.content_id && part.content.size() <= kMaxInlineImageBytes) {
      inline_images.push_back({*part.content_id, attachment.mime_type, std::move(part.content)});
    }
    out.push_back(std::move(attachment));
  }
  return out;
}

struct Bodies {
  std::string text;
  std::optional<std::string> html;
};

// A message with only one of the two bodies gets the other by conversion.
Bodies choose_bodies(MimeMessage& mime) {
  Bodies bodies;
  if (mime.text_body) {
    bodies.text = std::move(*mime.text_body);
  } else if (mime.html_body) {
    bodies.text = html_to_text(*mime.html_body);
  }
  if (mime.html_body) {
    bodies.html = std::move(mime.html_body);
  } else if (mime.text_body) {
    bodies.html = text_to_html(bodies.text);
  }
  return bodies;
}

void fill_headers(MimeMessage& mime, ParsedMessage& message) {
  if (!mime.from.empty()) {
    message.from_name = std::move(mime.from.front().name);
    message.from_email = std::move(mime.from.front().email);
  }
  message.to = std::move(mime.to);
  message.cc = std::move(mime.cc);
  message.bcc = std::move(mime.bcc);
  message.reply_to = std::move(mime.reply_to);
  message.subject = std::move(mime.subject);
  if (mime.message_id) message.message_id_hdr = angle_bracket_message_id(*mime.message_id);
  if (mime.in_reply_to) {
    std::vector<std::string> ids = normalize_message_id_list(read_message_id_words(*mime.in_reply_to));
    if (!ids.empty()) message.in_reply_to = std::move(ids.front());
  }
  if (mime.references)
    message.references = normalize_message_id_list(read_message_id_words(*mime.references));
  message.sent_at = mime.date;
}

}  // namespace

void fill_meta(const FetchedMessageMeta& meta, std::size_t raw_size, ParsedMessage& message) {
  message.account_id = meta.account_id;
  message.folder_id = meta.folder_id;
  message.imap_uid = meta.imap_uid;
  message.uid_validity = meta.uid_validity;
  message.modseq = meta.modseq;
  message.received_at = meta.received_at;
  message.is_unread = meta.is_unread;
  message.is_starred = meta.is_starred;
  message.is_answered = meta.is_answered;
  message.size_bytes = static_cast<std::int64_t>(raw_size);
  message.body_fetched = true;
  message.remote_images_allowed = false;
  message.is_pinned = false;
  message.kelvo_status = "none";
}

std::expected<ParsedMessage, std::string> parse_fetched_message(std::string_view raw,
                                                                const FetchedMessageMeta& meta,
                                                                const std::filesystem::path& blob_folder) {
  std::optional<MimeMessage> mime = read_mime_message(raw);
  if (!mime) return std::unexpected(std::string("Impossible de parser le message MIME."));

  ParsedMessage message;
  fill_meta(meta, raw.size(), message);
  fill_headers(*mime, message);

  std::vector<InlineImage> inline_images;
  message.attachments = build_attachments(mime->attachments, blob_folder, inline_images);

  Bodies bodies = choose_bodies(*mime);
  if (bodies.html) {
    SanitizedHtml sanitized =
        sanitize_and_block_remote_images(inline_cid_images(*bodies.html, inline_images));
    message.remote_images_count = static_cast<std::int64_t>(sanitized.count);
    message.body_html_sanitized = std::move(sanitized.html);
  }
  inline_images.clear();

  const bool text_usable = !core::is_blank(bodies.text) || !message.body_html_sanitized;
  message.body_text = text_usable ? std::move(bodies.text) : text_outside_tags(*message.body_html_sanitized);
  message.snippet = make_snippet(message.body_text);

  if (auto blob = store_if_fits(blob_folder, raw)) message.raw_eml_relpath = std::move(blob->relpath);
  return message;
}

}  // namespace zx::mail
