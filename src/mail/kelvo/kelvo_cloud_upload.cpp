/*
 * Sends a message's files to the cloud service and turns each answer into a document id or a
 * French sentence. upload_to_kelvo_cloud checks the token and all file sizes first, then calls
 * upload_one for each file; that builds the form, sends it and gives status and body to
 * map_cloud_upload_status. The first failure ends the run. check_mime_type, a small parser built
 * on Reader, is called for each file just before its part is built, so a bad type in the second
 * file shows up only after the first has been sent.
 */
#include "mail/kelvo/kelvo_cloud_upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/fs_safe.hpp"
#include "core/http.hpp"
#include "core/json/node.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace zx::mail {
namespace {

using core::http::FormPart;

constexpr std::string_view kUploadPath = "/api/kelvo/upload";
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

std::string connection_failed(std::string_view description) {
  return fmt::format("Connexion a Kelvo Cloud echouee : {}", description);
}

// Control characters would end or split the header line they are written into.
bool fits_in_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // The cast matters where char is signed: a UTF-8 byte such as C3 would be negative, count as
    // below 0x20 and be refused.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// What a message without files hands over instead.
std::vector<KelvoHandoffFile> text_rendering(const MessageDetailDto& message) {
  return {{"message.txt", "text/plain", kelvo_message_text(message)}};
}

// Looks at every file before the first request, so one oversized file stops the whole hand-off
// with nothing sent. A file of exactly 10 * 1024 * 1024 bytes passes.
std::expected<void, std::string> check_sizes(const std::vector<KelvoHandoffFile>& files) {
  for (const KelvoHandoffFile& file : files) {
    if (file.bytes.size() > kKelvoCloudMaxFileBytes)
      return std::unexpected(
          fmt::format("Le fichier « {} » depasse la limite Kelvo Cloud de 10 Mo.", file.filename));
  }
  return {};
}

std::expected<FormPart, std::string> file_part(const KelvoHandoffFile& file) {
  // A blank type gets the generic one; any other is checked untrimmed, so " text/plain" is
  // refused.
  std::string content_type = core::is_blank(file.mime_type) ? "application/octet-stream" : file.mime_type;
  if (auto checked = check_mime_type(content_type); !checked)
    return std::unexpected(fmt::format("Type MIME piece jointe invalide : {}", checked.error()));
  return FormPart{"file", file.bytes, core::sanitize_file_name(file.filename), std::move(content_type)};
}

std::vector<FormPart> form_of(FormPart file, const MessageDetailDto& message) {
  std::vector<FormPart> form;
  form.push_back(std::move(file));
  form.push_back({"source", "zerbanix-mail-v2", std::nullopt, std::nullopt});
  form.push_back({"subject", message.subject, std::nullopt, std::nullopt});
  form.push_back({"from_email", message.from_email, std::nullopt, std::nullopt});
  return form;
}

// One file's request and the meaning of its answer: a document id or none, or the failure sentence.
std::expected<std::optional<std::string>, std::string> upload_one(const KelvoCloudClient& client,
                                                                  const MessageDetailDto& message,
                                                                  const KelvoHandoffFile& file,
                                                                  const core::SecretString& token) {
  auto part = file_part(file);
  if (!part) return std::unexpected(std::move(part.error()));
  auto url = client.endpoint_url(kUploadPath);
  if (!url) return std::unexpected(fmt_cloud_client_error(url.error()));

  core::http::Request request;
  request.method = "POST";
  request.url = std::move(*url);
  // Must stay the first header: the wipe after the send clears headers.front() and nothing else.
  request.headers.push_back({"Authorization", "Bearer " + token.view(), true});
  request.form = form_of(std::move(*part), message);
  request.max_body_bytes = kMaxAnswerBytes;
  request.oversized_body = core::http::Request::OversizedBody::Empty;
  auto response = client.http().send(request);
  // Runs before the response is looked at, so this copy of the token is cleared after a failed
  // send too.
  core::wipe(request.headers.front().value);
  if (!response) return std::unexpected(connection_failed(response.error().text));

  // A body that cannot be had as text becomes an empty string, and the status alone then decides:
  // 201 still counts as sent, without an id.
  const std::string body = core::http::body_text(*response).value_or(std::string());
  return map_cloud_upload_status(response->status, body);
}

KelvoSendResultDto uploaded(std::size_t count, std::optional<std::string> document_id) {
  return {.ok = true,
          .kelvo_status = "classified",
          .document_id = document_id ? std::move(document_id) : "kelvo-cloud-" + core::uuid_v7(),
          .destination = "cloud",
          .message_fr = fmt::format("{} document(s) classe(s) dans Zerbanix Kelvo Cloud.", count)};
}

}  // namespace

std::expected<KelvoSendResultDto, std::string> upload_to_kelvo_cloud(
    const MessageDetailDto& message, const std::vector<KelvoHandoffFile>& files,
    const core::SecretString& token, KelvoCloudService service) {
  if (token.empty())
    return std::unexpected(
        "Aucun jeton Kelvo Cloud configure. Activez Kelvo Cabinet local ou connectez Kelvo Cloud.");
  auto client = KelvoCloudClient::create("mail", "2.0.1", std::move(service));
  if (!client)
    return std::unexpected(
        fmt::format("Client HTTP Kelvo indisponible : {}", fmt_cloud_client_error(client.error())));
  const std::vector<KelvoHandoffFile> rendered =
      files.empty() ? text_rendering(message) : std::vector<KelvoHandoffFile>{};
  // Binds to one of two existing vectors without a copy; rendered is a named local so that it
  // outlives the loop.
  const std::vector<KelvoHandoffFile>& list = files.empty() ? rendered : files;
  if (auto sizes = check_sizes(list); !sizes) return std::unexpected(std::move(sizes.error()));
  if (!fits_in_header(token.view())) return std::unexpected(connection_failed("invalid header value"));

  std::optional<std::string> last_document_id;
  for (const KelvoHandoffFile& file : list) {
    auto answer = upload_one(*client, message, file, token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An answer without an id keeps the earlier one: answers "a", none, "c" give "c", while "a",
    // none give "a".
    if (*answer) last_document_id = std::move(*answer);
  }
  return uploaded(list.size(), std::move(last_document_id));
}

namespace {

using core::json::Node;

constexpr std::uint64_t kDefaultWaitSeconds = 30;

// Answers nullptr for anything but an object, so callers need no kind check, even when the body is
// JSON null.
const Node* member(const Node& body, std::string_view key) {
  return body.is_object() ? body.find(key) : nullptr;
}

// The first candidate present decides alone: a string is the id, any other value means no id.
std::optional<std::string> document_id_of(const Node& body) {
  // {"document_id": 7, "id": "x"} gives no id: document_id is present, so id is not tried, and 7
  // is no string. {"document": {"id": "d1"}} gives "d1", as neither outer key exists.
  const Node* id = member(body, "document_id");
  if (id == nullptr) id = member(body, "id");
  if (id == nullptr) {
    if (const Node* document = member(body, "document")) id = member(*document, "id");
  }
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->text;
}

bool asks_for_consent(const Node& body, std::string_view text) {
  const Node* code = member(body, "code");
  if (code != nullptr && code->is_string() && core::ascii_iequals(code->text, "accord_ia")) return true;
  // The fallback searches the raw text, case-sensitively, so the word is also found in a body that
  // is not JSON or that holds it under another key.
  return text.find("accord_ia") != std::string_view::npos;
}

// Rounds up, so the wait shown is not shorter than the one asked for: 1500 ms gives 1 + 1 = 2 s,
// 2000 ms gives 2 s. Testing the remainder avoids the overflow that adding 999 first could cause
// near the top of the range. A missing or non-UInt value gives 30.
std::uint64_t wait_seconds(const Node& body) {
  const Node* reset = member(body, "resetInMs");
  if (reset == nullptr || reset->kind != Node::Kind::UInt) return kDefaultWaitSeconds;
  const std::uint64_t ms = reset->uint_value;
  return ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> map_cloud_upload_status(long status,
                                                                               std::string_view body) {
  const Node json = core::json::parse_json_text(body).value_or(Node{});
  switch (status) {
    case 200:
    case 201:
      return document_id_of(json);
    case 401:
      return std::unexpected(
          "Session Kelvo Cloud expiree ou invalide. Reconnectez votre compte Zerbanix Kelvo.");
    case 402:
      return std::unexpected(
          "Quota mensuel Zerbanix Kelvo atteint. Passez sur un forfait superieur ou utilisez Kelvo Cabinet "
          "local.");
    case 403:
      if (asks_for_consent(json, body)) {
        return std::unexpected(
            "Accord de traitement IA requis dans Zerbanix Kelvo avant l'envoi cloud. Activez-le dans vos "
            "reglages Kelvo.");
      }
      return std::unexpected("Acces refuse par Zerbanix Kelvo Cloud (403).");
    case 429:
      return std::unexpected(
          fmt::format("Trop de requetes vers Kelvo Cloud. Reessayez dans {} secondes.", wait_seconds(json)));
    default:
      return std::unexpected(
          fmt::format("Erreur serveur Zerbanix Kelvo Cloud (HTTP {}). Reessayez ulterieurement.", status));
  }
}

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Quoted text may hold visible characters, blanks and UTF-8, but no control character.
bool is_quoted_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

// A cursor over a media type: pos_ only moves forward and never passes the end. take and token
// leave it in place when nothing matches, so a caller can try another form at the same spot. It
// holds a view, so the text must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (done() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool token() {
    const std::size_t start = pos_;
    while (!done() && is_token_char(text_[pos_])) ++pos_;
    return pos_ > start;
  }
  void blanks() {
    while (!done() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool quoted() {
    if (!take('"')) return false;
    while (!done()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // A backslash takes the next byte with it, so an escaped quote does not end the string.
      if (c == '\\') {
        if (done() || !is_quoted_char(text_[pos_])) return false;
        ++pos_;
      } else if (!is_quoted_char(c)) {
        return false;
      }
    }
    return false;
  }
  // The position is the byte offset the cursor has reached: for "text", the missing '/' is
  // reported at position 4.
  std::string fault(std::string_view what) const {
    return fmt::format("invalid MIME type: {} at position {}", what, pos_);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::expected<void, std::string> check_parameter(Reader& reader) {
  reader.blanks();
  if (!reader.token()) return std::unexpected(reader.fault("expected a parameter name"));
  if (!reader.take('=')) return std::unexpected(reader.fault("expected '='"));
  // token can be tried first because a quote is no token character: it then consumes nothing and
  // quoted starts at the same place.
  if (!reader.token() && !reader.quoted()) return std::unexpected(reader.fault("invalid parameter value"));
  return {};
}

}  // namespace

std::expected<void, std::string> check_mime_type(std::string_view text) {
  Reader reader(text);
  if (!reader.token()) return std::unexpected(reader.fault("invalid type"));
  if (!reader.take('/')) return std::unexpected(reader.fault("expected '/'"));
  if (!reader.token()) return std::unexpected(reader.fault("invalid subtype"));
  // For "text/plain; charset=utf-8" the loop starts at position 10 and takes ';' (11), a blank
  // (12), the name (19), '=' (20) and the value (25), which is the end. Trailing blanks find no
  // ';' and are a fault; so is a trailing ';', as no name follows. Each round that goes on has
  // consumed a ';', so the loop ends.
  while (!reader.done()) {
    reader.blanks();
    if (!reader.take(';')) return std::unexpected(reader.fault("unexpected character"));
    if (auto parameter = check_parameter(reader); !parameter) return parameter;
  }
  return {};
}

}  // namespace zx::mail
