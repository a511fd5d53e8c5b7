#pragma once
// The compose request of a mailto: link; every field is empty when the link gives none.
#include <string>

#include "core/json/writer.hpp"

namespace zx::mail {

struct MailtoRequestDto {
  std::string to;  // recipient addresses as text
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;

  bool operator==(const MailtoRequestDto&) const = default;
};

core::json::Ordered serialize_mailto_request(const MailtoRequestDto& request);

}  // namespace zx::mail
