#include "mail/content/mime_message.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/text.hpp"
#include "mail/content/encoded_words.hpp"
#include "mail/content/lenient_base64.hpp"
#include "mail/content/mime_parameters.hpp"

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

// As GMime gives it, made valid UTF-8 like every text the parser answers.
std::optional<std::string> header(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  if (value == nullptr) return std::nullopt;
  return undeclared_text_to_utf8(value);
}

// The first such header as the message wrote it: folded and not decoded, so that the decoding is
// ours.
std::optional<std::string> raw_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  for (int i = 0; headers != nullptr && i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (!core::ascii_iequals(g_mime_header_get_name(header), name)) continue;
    const char* value = g_mime_header_get_raw_value(header);
    return value == nullptr ? std::string() : std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> raw_parameter(GMimeObject* object, std::string_view header_name,
                                         std::string_view parameter) {
  const std::optional<std::string> value = raw_header(object, header_name);
  return value ? read_mime_parameter(*value, parameter) : std::nullopt;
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

// GMime parses the structure; the encoded words reach it already decoded by our decoder.
std::vector<AddressEntry> read_address_header(GMimeObject* object, std::string_view name) {
  const std::optional<std::string> value = raw_header(object, name);
  if (!value) return {};
  InternetAddressList* list = internet_address_list_parse(nullptr, reencode_header_words(*value).c_str());
  std::vector<AddressEntry> entries = collect_parsed_addresses(list);
  if (list != nullptr) g_object_unref(list);
  return entries;
}

// A quoted display name without its quotes and escapes; any other name as it is.
std::string unquoted_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
  std::string out;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '\\' && i + 2 < name.size()) ++i;
    out.push_back(name[i]);
  }
  return out;
}

// "MAILER DAEMON <>": bounces name their sender with an empty address, which the address parser
// refuses whole; the name still says who the message comes from. One entry with that name and an
// empty address, or none when the header is not of that form.
std::vector<AddressEntry> name_with_empty_address(GMimeObject* object, std::string_view header_name) {
  const std::optional<std::string> value = raw_header(object, header_name);
  if (!value) return {};
  const std::string decoded = decode_header_text(*value);
  const std::string_view text = core::trim(decoded);
  const std::size_t open = text.rfind('<');
  if (!text.ends_with('>') || open == std::string_view::npos ||
      !core::is_blank(text.substr(open + 1, text.size() - open - 2)))
    return {};
  const std::string name(core::trim(unquoted_name(core::trim(text.substr(0, open)))));
  if (name.empty()) return {};
  return {AddressEntry{name, ""}};
}

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (array == nullptr || array->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// The content's length as it stands in the message. No transfer encoding makes content larger when
// undone, so this sizes a buffer for either form once, instead of growing it while large attachments
// are read.
std::size_t encoded_length(GMimeDataWrapper* content) {
  GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
  const gint64 length = encoded == nullptr ? -1 : g_mime_stream_length(encoded);
  if (length <= 0) return 0;
  return static_cast<std::size_t>(length);
}

// The content copied out of the message with its transfer encoding undone by GMime.
std::string gmime_decoded_bytes(GMimeDataWrapper* content) {
  GByteArray* buffer =
      g_byte_array_sized_new(static_cast<guint>(std::min<std::size_t>(encoded_length(content), G_MAXUINT)));
  const GObjectPtr<GMimeStream> copy(g_mime_stream_mem_new_with_byte_array(buffer));
  g_mime_data_wrapper_write_to_stream(content, copy.get());
  return stream_bytes(copy.get());
}

// Base64 content decoded as it is read from the message, a window at a time: the encoded text is
// never copied whole, and the bytes go into one buffer sized from its length.
std::string base64_decoded_bytes(GMimeDataWrapper* content) {
  GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
  if (encoded == nullptr) return {};
  LenientBase64Decoder decoder(encoded_length(content));
  std::array<char, 65536> window;
  g_mime_stream_reset(encoded);
  while (!decoder.ended()) {
    const gssize read = g_mime_stream_read(encoded, window.data(), window.size());
    if (read <= 0) break;
    decoder.feed(std::string_view(window.data(), static_cast<std::size_t>(read)));
  }
  g_mime_stream_reset(encoded);
  return std::move(decoder).finish();
}

std::string transfer_decoded(GMimeObject* object) {
  if (!GMIME_IS_PART(object)) return {};
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (content == nullptr) return {};
  // GMime drops a last group that lacks its padding, and with it the last one or two bytes.
  if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64)
    return base64_decoded_bytes(content);
  return gmime_decoded_bytes(content);
}

// A multipart whose parts GMime could not read (nested beyond its depth limit, or with a boundary
// that never comes) keeps its content in the prologue: its headers and that text, so that what
// lies inside stays reachable.
std::string unread_multipart_content(GMimeObject* object) {
  const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(object));
  if (prologue == nullptr || *prologue == '\0') return {};
  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  std::string out = owned_text(g_mime_object_get_headers(object, format));
  g_mime_format_options_free(format);
  out += "\r\n";
  out += prologue;
  return out;
}

// Transfer encoding undone; text parts converted from their charset to UTF-8, whatever their label.
std::string decoded_content(GMimeObject* object) {
  if (GMIME_IS_TEXT_PART(object)) {
    const std::optional<std::string> charset = raw_parameter(object, "Content-Type", "charset");
    return charset_text_to_utf8(transfer_decoded(object), charset.value_or(""));
  }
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
  if (GMIME_IS_MULTIPART(object)) return unread_multipart_content(object);
  return transfer_decoded(object);
}

std::string lower_or_empty(const char* text) {
  return text == nullptr ? std::string() : core::ascii_lower(text);
}

struct MediaType {
  std::string type, subtype;  // lower case; the subtype empty when the header has none
};

// GMime turns a type without subtype into application/octet-stream; the type is kept alone, and a
// bare "text" is text/plain, the default of RFC 2045.
MediaType media_type_of(GMimeObject* object) {
  MediaType media;
  if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
    media = {lower_or_empty(g_mime_content_type_get_media_type(type)),
             lower_or_empty(g_mime_content_type_get_media_subtype(type))};
  }
  const std::optional<std::string> header_value = header(object, "Content-Type");
  if (!header_value) return media;
  const std::string_view written =
      core::trim(std::string_view(*header_value).substr(0, header_value->find(';')));
  if (written.empty() || written.find('/') != std::string_view::npos) return media;
  media.type = core::ascii_lower(written);
  media.subtype = media.type == "text" ? "plain" : "";
  return media;
}

bool has_type(GMimeObject* object, std::string_view type, std::string_view subtype) {
  const MediaType media = media_type_of(object);
  return media.type == type && media.subtype == subtype;
}

MimeAttachmentPart read_attachment_part(GMimeObject* object) {
  MimeAttachmentPart part;
  if (auto disposition_header = header(object, "Content-Disposition")) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    part.disposition = disposition == nullptr
                           ? std::string(core::trim(*disposition_header))
                           : std::string(g_mime_content_disposition_get_disposition(disposition));
    part.disposition_filename = raw_parameter(object, "Content-Disposition", "filename");
  }
  part.has_content_type = header(object, "Content-Type").has_value();
  MediaType media = media_type_of(object);
  part.media_type = std::move(media.type);
  part.media_subtype = std::move(media.subtype);
  part.content_type_name = raw_parameter(object, "Content-Type", "name");
  // GMime drops the brackets and an empty value: the header is read as written.
  if (auto content_id = header(object, "Content-ID")) part.content_id = std::string(core::trim(*content_id));
  part.content = decoded_content(object);
  return part;
}

bool is_attachment_disposition(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

bool is_unread_multipart(GMimeObject* object) {
  if (!GMIME_IS_MULTIPART(object) || g_mime_multipart_get_count(GMIME_MULTIPART(object)) > 0) return false;
  const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(object));
  return prologue != nullptr && *prologue != '\0';
}

// The text of an unread multipart whose boundary never appears: a mailer announced parts and wrote
// plain text, which readers show as the message. None when the boundary does appear (the parts lie
// deeper than the parser reads): that content is not text to show.
std::optional<std::string> text_of_boundless_multipart(GMimeObject* object) {
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  const std::string_view prologue = g_mime_multipart_get_prologue(multipart);
  const char* boundary = g_mime_multipart_get_boundary(multipart);
  if (boundary != nullptr && *boundary != '\0' &&
      prologue.find("--" + std::string(boundary)) != std::string_view::npos)
    return std::nullopt;
  const std::optional<std::string> charset = raw_parameter(object, "Content-Type", "charset");
  return charset_text_to_utf8(prologue, charset.value_or(""));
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
    const bool unread_multipart = is_unread_multipart(step.object);
    if (GMIME_IS_MULTIPART(step.object) && !unread_multipart) {
      GMimeMultipart* multipart = GMIME_MULTIPART(step.object);
      const bool related = has_type(step.object, "multipart", "related");
      for (int i = g_mime_multipart_get_count(multipart); i > 0; --i) {
        steps.push_back(
            {g_mime_multipart_get_part(multipart, i - 1), step.may_be_body && (!related || i == 1)});
      }
      continue;
    }
    if (unread_multipart && step.may_be_body && !message.text_body) {
      if (auto text = text_of_boundless_multipart(step.object)) {
        message.text_body = std::move(*text);
        continue;
      }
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
  message.from = read_address_header(object, "From");
  if (message.from.empty()) message.from = name_with_empty_address(object, "From");
  message.to = read_address_header(object, "To");
  message.cc = read_address_header(object, "Cc");
  message.bcc = read_address_header(object, "Bcc");
  message.reply_to = read_address_header(object, "Reply-To");
  if (auto subject = raw_header(object, "Subject"))
    message.subject = core::trim(decode_header_text(*subject));
  message.message_id = header(object, "Message-ID");
  message.in_reply_to = header(object, "In-Reply-To");
  message.references = header(object, "References");
  if (GDateTime* date = g_mime_message_get_date(gmessage)) message.date = g_date_time_to_unix(date);
}

// The message's bytes as a GMime stream that reads them where they lie instead of copying them (a
// copy costs as much memory as the message, for as long as it is parsed). GMime only reads them;
// the array is given back before the bytes go, after every object made from the stream.
class BorrowedBytes {
 public:
  explicit BorrowedBytes(std::string_view raw)
      : array_(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), raw.size())) {}
  ~BorrowedBytes() {
    gsize length = 0;
    g_byte_array_steal(array_, &length);  // the bytes are not the array's to free
    g_byte_array_unref(array_);
  }
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;

  GMimeStream* stream() const {
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    return stream;
  }

 private:
  GByteArray* array_;
};

}  // namespace

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::optional<MimeMessage> read_mime_message(std::string_view raw) {
  ensure_gmime();
  const std::optional<std::string> closed = close_header_section(raw);
  if (closed) raw = *closed;
  const BorrowedBytes borrowed(raw);
  const GObjectPtr<GMimeStream> stream(borrowed.stream());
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

namespace {

bool is_field_name_char(char c) {
  return c > ' ' && c < 0x7F && c != ':';
}

// "Name:" with blanks allowed before the colon, as GMime accepts it.
bool is_field_line(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && is_field_name_char(line[pos])) ++pos;
  if (pos == 0) return false;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos < line.size() && line[pos] == ':';
}

bool is_continuation_line(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

bool is_empty_line(std::string_view line) {
  return line.empty() || line == "\r";
}

// The offset of the first line that is not part of the header section, or none when an empty line
// ends it (or the message ends inside it).
std::optional<std::size_t> first_body_line(std::string_view raw) {
  bool in_field = false;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\n', start);
    const std::string_view line = raw.substr(start, end == std::string_view::npos ? end : end - start);
    if (is_empty_line(line)) return std::nullopt;
    // GMime skips an mbox separator line before the headers.
    const bool mbox_separator = start == 0 && line.starts_with("From ");
    if (is_field_line(line)) {
      in_field = true;
    } else if (!mbox_separator && !(in_field && is_continuation_line(line))) {
      return start;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> close_header_section(std::string_view raw) {
  if (raw.empty()) return std::string("\r\n");
  const std::optional<std::size_t> body = first_body_line(raw);
  if (!body) return std::nullopt;
  const std::size_t first_end = raw.find('\n');
  const bool crlf = first_end != std::string_view::npos && first_end > 0 && raw[first_end - 1] == '\r';
  std::string out;
  out.reserve(raw.size() + 2);
  out.append(raw.substr(0, *body));
  out.append(crlf ? "\r\n" : "\n");
  out.append(raw.substr(*body));
  return out;
}

}  // namespace zx::mail
