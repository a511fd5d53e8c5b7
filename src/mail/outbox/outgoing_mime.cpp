/*
 * Wraps GMime objects in shared ownership and builds a message from them. OutgoingPart makes the
 * leaves and the multiparts; OutgoingMimeBuilder holds the message, takes header values folded by
 * the outgoing_header functions, and attaches the body when the message is written out. Folded
 * values go in with "\n" line ends, and write() turns them into CRLF. The builder's constructor
 * and the part factories call ensure_gmime before their first GMime call.
 */
#include "mail/outbox/outgoing_mime.hpp"

#include <gmime/gmime.h>

#include "core/text.hpp"
#include "mail/content/mime_message.hpp"
#include "mail/outbox/outgoing_header.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Takes over the caller's reference.
std::shared_ptr<void> own(gpointer object) {
  // shared_ptr runs its deleter for a null pointer too, and g_object_unref does not accept null,
  // hence the test.
  return std::shared_ptr<void>(object, [](gpointer held) {
    if (held != nullptr) g_object_unref(held);
  });
}

GMimeStream* memory_stream(std::string_view bytes) {
  return g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
}

void set_content(GMimePart* part, std::string_view bytes) {
  const auto stream = own(memory_stream(bytes));
  // The default encoding marks the bytes as not encoded yet; the transfer encoding is chosen on
  // the part. The wrapper references the stream and the part references the wrapper, so both local
  // references can go at the end.
  const auto wrapper = own(g_mime_data_wrapper_new_with_stream(static_cast<GMimeStream*>(stream.get()),
                                                               GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, static_cast<GMimeDataWrapper*>(wrapper.get()));
}

// RFC 2045 token: printable ASCII without space and tspecials.
bool is_mime_token(std::string_view text) {
  constexpr std::string_view kTspecials = "()<>@,;:\\\"/[]?=";
  if (text.empty()) return false;
  for (const char c : text) {
    // Bytes of 0x80 and above are refused whether char is signed (they are negative, so below 32)
    // or unsigned (127 or more).
    if (c <= 32 || c >= 127 || kTspecials.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// The address as it travels: a domain of other than ASCII characters in its IDNA form.
Mailbox written_mailbox(const Mailbox& mailbox) {
  InternetAddress* address = internet_address_mailbox_new(nullptr, mailbox.address.c_str());
  // The returned string belongs to `address`, so it is copied into `written` before the unref
  // below. The name does not go through GMime.
  Mailbox written{mailbox.name, internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(address))};
  g_object_unref(address);
  return written;
}

}  // namespace

OutgoingPart::OutgoingPart(void* object) : object_(own(object)) {}

OutgoingPart OutgoingPart::text(std::string_view subtype, std::string_view text) {
  ensure_gmime();
  GMimePart* part = g_mime_part_new_with_type("text", std::string(subtype).c_str());
  OutgoingPart owned(part);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  set_content(part, text);
  // Must follow set_content: GMime scans the bytes to pick an encoding, and the 7-bit constraint
  // keeps 8-bit bytes out of the written part.
  g_mime_part_set_content_encoding(
      part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return owned;
}

OutgoingPart OutgoingPart::attachment(std::string_view file_name, std::string_view content_type,
                                      std::string_view bytes) {
  ensure_gmime();
  GMimePart* part = g_mime_part_new();
  OutgoingPart owned(part);
  const auto type = own(g_mime_content_type_parse(nullptr, std::string(content_type).c_str()));
  g_mime_object_set_content_type(GMIME_OBJECT(part), static_cast<GMimeContentType*>(type.get()));
  const auto disposition = own(g_mime_content_disposition_new());
  auto* typed_disposition = static_cast<GMimeContentDisposition*>(disposition.get());
  g_mime_content_disposition_set_disposition(typed_disposition, GMIME_DISPOSITION_ATTACHMENT);
  g_mime_content_disposition_set_parameter(typed_disposition, "filename", std::string(file_name).c_str());
  // RFC 2231 in UTF-8 rather than the narrowest charset GMime would pick.
  GMimeParamList* parameters = g_mime_content_disposition_get_parameters(typed_disposition);
  g_mime_param_set_charset(g_mime_param_list_get_parameter(parameters, "filename"), "utf-8");
  g_mime_object_set_content_disposition(GMIME_OBJECT(part), typed_disposition);
  set_content(part, bytes);
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return owned;
}

OutgoingPart OutgoingPart::multipart(std::string_view subtype, const std::vector<OutgoingPart>& parts) {
  ensure_gmime();
  GMimeMultipart* multipart = g_mime_multipart_new_with_subtype(std::string(subtype).c_str());
  OutgoingPart owned(multipart);
  // The multipart takes its own reference to each child, and children are written in the order
  // they are added.
  for (const OutgoingPart& part : parts) g_mime_multipart_add(multipart, GMIME_OBJECT(part.object()));
  return owned;
}

std::string outgoing_content_type(std::string_view mime_type) {
  const std::string_view media = core::trim(mime_type.substr(0, mime_type.find(';')));
  const std::size_t slash = media.find('/');
  // Only the text before ";" is checked: "text/plain; charset=x" passes and comes back whole,
  // parameters included. "text" has no slash and "a/b/c" has one in its subtype, so both become
  // the octet-stream type.
  if (slash == std::string_view::npos || !is_mime_token(media.substr(0, slash)) ||
      !is_mime_token(media.substr(slash + 1))) {
    return std::string(kOctetStream);
  }
  return std::string(core::trim(mime_type));
}

OutgoingMimeBuilder::OutgoingMimeBuilder() {
  ensure_gmime();
  // Without GMime's preset header list: headers are written in the order they are set.
  message_ = own(g_mime_message_new(FALSE));
}

void OutgoingMimeBuilder::set_from(const Mailbox& mailbox) {
  write_header("From", folded_mailbox_list("From", {written_mailbox(mailbox)}));
}

void OutgoingMimeBuilder::add_recipient(RecipientKind kind, const Mailbox& mailbox) {
  std::vector<Mailbox>& list = kind == RecipientKind::To ? to_ : cc_;
  list.push_back(written_mailbox(mailbox));
  const std::string_view name = kind == RecipientKind::To ? "To" : "Cc";
  // The header is rewritten from the whole list for each recipient, so it appears with the first
  // one and keeps that place as later ones join.
  write_header(name, folded_mailbox_list(name, list));
}

void OutgoingMimeBuilder::set_raw_header(std::string_view name, std::string_view value) {
  write_header(name, folded_plain_value(name, value));
}

void OutgoingMimeBuilder::set_subject(std::string_view subject) {
  write_header("Subject", folded_text_value("Subject", subject));
}

// GMime writes a raw value as it is; setting the header again keeps its place.
void OutgoingMimeBuilder::write_header(std::string_view name, const std::string& folded) {
  GMimeObject* object = GMIME_OBJECT(message_.get());
  const std::string header_name(name);
  // Sets an empty value first so that the header exists; the lookup below then has an entry to
  // give the raw value to.
  g_mime_object_set_header(object, header_name.c_str(), "", nullptr);
  GMimeHeader* header =
      g_mime_header_list_get_header(g_mime_object_get_header_list(object), header_name.c_str());
  // A raw value carries its own line end; without it the next header would run on from this one.
  g_mime_header_set_raw_value(header, (folded + "\n").c_str());
}

void OutgoingMimeBuilder::set_version_and_date(std::int64_t unix_seconds) {
  g_mime_object_set_header(GMIME_OBJECT(message_.get()), "MIME-Version", "1.0", nullptr);
  GDateTime* date = g_date_time_new_from_unix_local(unix_seconds);
  // The date carries the machine's local UTC offset. The message keeps its own reference, so ours
  // is dropped next.
  g_mime_message_set_date(static_cast<GMimeMessage*>(message_.get()), date);
  g_date_time_unref(date);
}

std::expected<std::string, std::string> OutgoingMimeBuilder::write(const OutgoingPart& body) {
  auto* message = static_cast<GMimeMessage*>(message_.get());
  g_mime_message_set_mime_part(message, GMIME_OBJECT(body.object()));
  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  const auto stream = own(g_mime_stream_mem_new());
  const ssize_t written =
      g_mime_object_write_to_stream(GMIME_OBJECT(message), format, static_cast<GMimeStream*>(stream.get()));
  g_mime_format_options_free(format);
  if (written < 0) return std::unexpected(std::string("ecriture du message impossible"));
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  if (bytes == nullptr) return std::string();
  // The array belongs to `stream`, so its bytes are copied out before the stream is released on
  // return.
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace zx::mail
