#pragma once
// One signature, of one account or (without account) shared by all. Only written.
#include <optional>
#include <string>

#include "core/json/writer.hpp"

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

core::json::Ordered serialize_signature_dto(const SignatureDto& signature);

}  // namespace zx::mail
