#pragma once
// One signature, of one account or (without account) shared by all. Only written.
#include <optional>
#include <string>

#include "core/json/writer.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

struct SignatureDto {
  std::string id;
  std::optional<std::string> account_id;
  std::string name;
  std::string body_html;
  std::string body_text;
  bool is_default_new = false;
  bool is_default_reply = false;

  bool operator==(const SignatureDto&) const = default;
};

// Every member, in the record's key order and the signatures row's column order.
inline constexpr auto kSignatureFields = std::tuple{
    field("id", &SignatureDto::id),
    field("account_id", &SignatureDto::account_id),
    field("name", &SignatureDto::name),
    field("body_html", &SignatureDto::body_html),
    field("body_text", &SignatureDto::body_text),
    field("is_default_new", &SignatureDto::is_default_new),
    field("is_default_reply", &SignatureDto::is_default_reply),
};

core::json::Ordered serialize_signature_dto(const SignatureDto& signature);

}  // namespace zx::mail
