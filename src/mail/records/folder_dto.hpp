#pragma once
// One folder of an account. Only written, never read back.
#include <cstdint>
#include <string>

#include "core/json/writer.hpp"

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

core::json::Ordered serialize_folder_dto(const FolderDto& folder);

}  // namespace zx::mail
