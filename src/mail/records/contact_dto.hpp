#pragma once
// One address-book entry. Only written, never read back: saving takes separate arguments.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/writer.hpp"

namespace zx::mail {

struct ContactDto {
  std::string id;
  std::optional<std::string> account_id;
  std::string email;  // one contact per address
  std::string display_name;
  std::string company;
  std::string phone;
  std::string notes;
  std::string source;  // "manual", "auto_sent", "auto_received", "import_vcard" or "import_csv"
  std::int64_t send_count = 0;
  bool is_vip = false;
  bool allow_remote_images = false;  // trusted sender

  bool operator==(const ContactDto&) const = default;
};

core::json::Ordered serialize_contact_dto(const ContactDto& contact);

}  // namespace zx::mail
