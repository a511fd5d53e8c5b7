/*
 * Reads a token endpoint's answer through a table of six fields and wipes the parsed tree
 * afterwards. The tokens end up in SecretString members; the lifetime and the error texts are
 * plain values.
 */
#include "mail/records/oauth_token_response.hpp"

#include <array>

namespace zx::mail {
namespace {

using core::json::Field;
using core::json::Node;
using core::json::Read;
using R = OAuthTokenHttpResponse;

// Absent and null give none, in the object form and in the array form alike.
Field<R> lenient(Field<R> field) {
  // The callback for an absent field does nothing, because the member already starts as none.
  return core::json::secret_field(core::json::optional_field(std::move(field), [](R&) {}));
}

Field<R> token_field(std::string_view key, std::optional<core::SecretString> R::*member) {
  return lenient({key, [member](const Node& n, R& r) -> Read<void> {
                    // Leaves the member as none, so null never becomes an empty token.
                    if (n.is_null()) return {};
                    if (!n.is_string()) return std::unexpected(core::json::invalid_type(n, "a string"));
                    r.*member = core::SecretString(n.text);
                    return {};
                  }});
}

}  // namespace

Read<OAuthTokenHttpResponse> parse_oauth_token_response(std::string_view body) {
  // The order of this table is the order of the values in the array form.
  static const std::array<Field<R>, 6> kFields = {
      token_field("access_token", &R::access_token),
      token_field("refresh_token", &R::refresh_token),
      token_field("id_token", &R::id_token),
      lenient(core::json::optional_integer_field("expires_in", &R::expires_in)),
      lenient(core::json::optional_string_field("error", &R::error)),
      lenient(core::json::optional_string_field("error_description", &R::error_description)),
  };
  auto node = core::json::parse_json_text(body);
  if (!node) return std::unexpected(std::move(node.error()));
  auto result = core::json::read_record(*node, "OAuthTokenHttpResponse", kFields);
  // Reading and cleaning the error both use the tree, so the wipe has to come after them, on
  // success and failure alike.
  if (!result) result = std::unexpected(core::json::without_string_value(std::move(result.error()), *node));
  core::json::wipe_texts(*node);
  return result;
}

}  // namespace zx::mail
