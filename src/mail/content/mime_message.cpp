#include "mail/content/mime_message.hpp"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace zx::mail {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

std::string owned_text(char* text) {
  if (text == nullptr) return {};
  std::string out(text);
  g_free(text);
  return out;
}

std::optional<std::string> header(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// One address as the list keeps it: skipped without an address, the address trimmed and in
// ASCII lower case, the display name trimmed.
std::optional<AddressEntry> address_entry_from_parsed(InternetAddress* address) {
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  if (addr == nullptr || core::is_blank(addr)) return std::nullopt;
  const char* name = internet_address_get_name(address);
  return AddressEntry{name == nullptr ? std::string() : std::string(core::trim(name)),
                      core::ascii_lower(core::trim(addr))};
}

// The addresses of one header in order, the members of each group in place of the group.
std::vector<AddressEntry> collect_parsed_addresses(InternetAddressList* list) {
  std::vector<AddressEntry> out;
  if (list == nullptr) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      for (int j = 0; members != nullptr && j < internet_address_list_length(members); ++j) {
        InternetAddress* member = internet_address_list_get_address(members, j);
        if (!INTERNET_ADDRESS_IS_MAILBOX(member)) continue;
        if (auto entry = address_entry_from_parsed(member)) out.push_back(std::move(*entry));
      }
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      if (auto entry = address_entry_from_parsed(address)) out.push_back(std::move(*entry));
    }
  }
  return out;
}

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (array == nullptr || array->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// Transfer encoding undone; text parts converted from their charset to UTF-8.
std::string decoded_content(GMimeObject* object) {
  if (GMIME_IS_TEXT_PART(object)) return owned_text(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
  const GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    // GMime keeps LF line ends after parsing; mail as it travels has CRLF.
    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    if (inner != nullptr) g_mime_object_write_to_stream(GMIME_OBJECT(inner), format, stream.get());
    g_mime_format_options_free(format);
    return stream_bytes(stream.get());
  }
  if (!GMIME_IS_PART(object)) return {};
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (content == nullptr) return {};
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  return stream_bytes(stream.get());
}

std::string lower_or_empty(const char* text) {
  return text == nullptr ? std::string() : core::ascii_lower(text);
}

std::optional<std::string> optional_text(const char* text) {
  return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

MimeAttachmentPart read_attachment_part(GMimeObject* object) {
  MimeAttachmentPart part;
  if (auto disposition_header = header(object, "Content-Disposition")) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    part.disposition = disposition == nullptr
                           ? std::string(core::trim(*disposition_header))
                           : std::string(g_mime_content_disposition_get_disposition(disposition));
    if (disposition != nullptr) {
      part.disposition_filename =
          optional_text(g_mime_content_disposition_get_parameter(disposition, "filename"));
    }
  }
  const std::optional<std::string> type_header = header(object, "Content-Type");
  part.has_content_type = type_header.has_value();
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type != nullptr) {
    part.media_type = lower_or_empty(g_mime_content_type_get_media_type(type));
    part.media_subtype = lower_or_empty(g_mime_content_type_get_media_subtype(type));
    part.content_type_name = optional_text(g_mime_content_type_get_parameter(type, "name"));
  }
  // GMime turns a type without subtype into application/octet-stream; the type is kept alone.
  if (type_header) {
    const std::string_view media =
        core::trim(std::string_view(*type_header).substr(0, type_header->find(';')));
    if (!media.empty() && media.find('/') == std::string_view::npos) {
      part.media_type = core::ascii_lower(media);
      part.media_subtype.clear();
    }
  }
  // GMime drops the brackets and an empty value: the header is read as written.
  if (auto content_id = header(object, "Content-ID")) part.content_id = std::string(core::trim(*content_id));
  part.content = decoded_content(object);
  return part;
}

bool has_type(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* content_type = g_mime_object_get_content_type(object);
  return content_type != nullptr && g_mime_content_type_is_type(content_type, type, subtype);
}

bool is_attachment_disposition(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

// Bodies are the first text/plain and the first text/html leaf that is not marked as an
// attachment, outside the non-root parts of multipart/related; every other leaf is an attachment.
// The walk is iterative: MIME nesting depth is not bounded by anything but the message's size.
void collect_parts(GMimeObject* root, MimeMessage& message) {
  struct Step {
    GMimeObject* object;
    bool may_be_body;
  };
  std::vector<Step> steps = {{root, true}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    if (GMIME_IS_MULTIPART(step.object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(step.object);
      const bool related = has_type(step.object, "multipart", "related");
      for (int i = g_mime_multipart_get_count(multipart); i > 0; --i) {
        steps.push_back(
            {g_mime_multipart_get_part(multipart, i - 1), step.may_be_body && (!related || i == 1)});
      }
      continue;
    }
    const bool body =
        step.may_be_body && GMIME_IS_TEXT_PART(step.object) && !is_attachment_disposition(step.object);
    if (body && !message.text_body && has_type(step.object, "text", "plain")) {
      message.text_body = decoded_content(step.object);
    } else if (body && !message.html_body && has_type(step.object, "text", "html")) {
      message.html_body = decoded_content(step.object);
    } else {
      message.attachments.push_back(read_attachment_part(step.object));
    }
  }
}

void read_headers(GMimeMessage* gmessage, MimeMessage& message) {
  GMimeObject* object = GMIME_OBJECT(gmessage);
  message.from = collect_parsed_addresses(g_mime_message_get_from(gmessage));
  message.to = collect_parsed_addresses(g_mime_message_get_addresses(gmessage, GMIME_ADDRESS_TYPE_TO));
  message.cc = collect_parsed_addresses(g_mime_message_get_addresses(gmessage, GMIME_ADDRESS_TYPE_CC));
  message.bcc = collect_parsed_addresses(g_mime_message_get_addresses(gmessage, GMIME_ADDRESS_TYPE_BCC));
  message.reply_to =
      collect_parsed_addresses(g_mime_message_get_addresses(gmessage, GMIME_ADDRESS_TYPE_REPLY_TO));
  const char* subject = g_mime_message_get_subject(gmessage);
  message.subject = subject == nullptr ? std::string() : std::string(core::trim(subject));
  message.message_id = header(object, "Message-ID");
  message.in_reply_to = header(object, "In-Reply-To");
  message.references = header(object, "References");
  if (GDateTime* date = g_mime_message_get_date(gmessage)) message.date = g_date_time_to_unix(date);
}

}  // namespace

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::optional<MimeMessage> read_mime_message(std::string_view raw) {
  ensure_gmime();
  const GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  const GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  const GObjectPtr<GMimeMessage> gmessage(g_mime_parser_construct_message(parser.get(), nullptr));
  if (gmessage == nullptr) return std::nullopt;

  MimeMessage message;
  read_headers(gmessage.get(), message);
  if (GMimeObject* body = g_mime_message_get_mime_part(gmessage.get())) collect_parts(body, message);
  return message;
}

std::vector<std::string> read_message_id_words(std::string_view header_value) {
  ensure_gmime();
  const std::string text(header_value);
  GMimeReferences* references = g_mime_references_parse(nullptr, text.c_str());
  std::vector<std::string> ids;
  if (references == nullptr) return ids;
  for (int i = 0; i < g_mime_references_length(references); ++i) {
    ids.emplace_back(g_mime_references_get_message_id(references, i));
  }
  g_mime_references_free(references);
  return ids;
}

}  // namespace zx::mail
