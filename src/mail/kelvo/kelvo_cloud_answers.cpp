/*
 * Turns one upload answer into a document id or a sentence for the user. The status picks the
 * case; the body is consulted only for the id on success, the consent marker on 403 and the
 * waiting time on 429. The lookups go through member, so a body of an unexpected shape leads to a
 * default instead of an error.
 */
#include "mail/kelvo/kelvo_cloud_answers.hpp"

#include <fmt/format.h>

#include "core/json/node.hpp"
#include "core/text.hpp"

namespace zx::mail {
namespace {

using core::json::Node;

constexpr std::uint64_t kDefaultWaitSeconds = 30;

// Answers null for a missing key and for a node that is not an object alike. The pointer refers
// into `body` and must not outlive it.
const Node* member(const Node& body, std::string_view key) {
  return body.is_object() ? body.find(key) : nullptr;
}

// The first candidate present decides alone: a string is the id, any other value means no id.
std::optional<std::string> document_id_of(const Node& body) {
  // The body {"document_id": 7, "id": "a"} gives no id, since document_id is present and `id` is
  // then not consulted. The nested document.id counts only when both top-level keys are absent.
  const Node* id = member(body, "document_id");
  if (id == nullptr) id = member(body, "id");
  if (id == nullptr) {
    if (const Node* document = member(body, "document")) id = member(*document, "id");
  }
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->text;
}

// The `code` member is compared without regard to ASCII case, while the search of the raw text is
// exact. That second search also catches the marker in another member or in a body that is not
// JSON.
bool asks_for_consent(const Node& body, std::string_view text) {
  const Node* code = member(body, "code");
  if (code != nullptr && code->is_string() && core::ascii_iequals(code->text, "accord_ia")) return true;
  return text.find("accord_ia") != std::string_view::npos;
}

// Rounds up so that the user is not told to retry too early: 1500 ms gives 2 seconds, 2000 gives
// 2, and 0 gives 0. Adding the remainder's second after the division cannot overflow, even for the
// largest value. A missing or non-UInt value gives the default.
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
      // A success without a usable id is still a success, with an empty optional.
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

}  // namespace zx::mail
