#pragma once
// One address-book entry. Only written, never read back: saving takes separate arguments.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/writer.hpp"
#include "mail/records/record_fields.hpp"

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

// Every member, in the record's key order and the contacts row's column order.
inline constexpr auto kContactFields = std::tuple{
    field("id", &ContactDto::id),
    field("account_id", &ContactDto::account_id),
    field("email", &ContactDto::email),
    field("display_name", &ContactDto::display_name),
    field("company", &ContactDto::company),
    field("phone", &ContactDto::phone),
    field("notes", &ContactDto::notes),
    field("source", &ContactDto::source),
    field("send_count", &ContactDto::send_count),
    field("is_vip", &ContactDto::is_vip),
    field("allow_remote_images", &ContactDto::allow_remote_images),
};

core::json::Ordered serialize_contact_dto(const ContactDto& contact);

}  // namespace zx::mail
