#pragma once
// One folder of an account. Only written, never read back.
#include <cstdint>
#include <string>

#include "core/json/writer.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

struct FolderDto {
  std::string id;
  std::string account_id;
  std::string remote_name;
  std::string display_name;
  std::string delimiter;
  std::string special_use;  // "inbox", "sent", "drafts", "trash", "junk", "archive" or "custom"
  std::int64_t unread_count = 0;
  std::int64_t total_count = 0;
  bool is_subscribed = false;
  std::int64_t sort_order = 0;

  bool operator==(const FolderDto&) const = default;
};

// Every member, in the record's key order and the folders row's column order.
inline constexpr auto kFolderFields = std::tuple{
    field("id", &FolderDto::id),
    field("account_id", &FolderDto::account_id),
    field("remote_name", &FolderDto::remote_name),
    field("display_name", &FolderDto::display_name),
    field("delimiter", &FolderDto::delimiter),
    field("special_use", &FolderDto::special_use),
    field("unread_count", &FolderDto::unread_count),
    field("total_count", &FolderDto::total_count),
    field("is_subscribed", &FolderDto::is_subscribed),
    field("sort_order", &FolderDto::sort_order),
};

core::json::Ordered serialize_folder_dto(const FolderDto& folder);

}  // namespace zx::mail
