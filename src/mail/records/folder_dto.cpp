#include "mail/records/folder_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_folder_dto(const FolderDto& f) {
  return {{"id", f.id},
          {"account_id", f.account_id},
          {"remote_name", f.remote_name},
          {"display_name", f.display_name},
          {"delimiter", f.delimiter},
          {"special_use", f.special_use},
          {"unread_count", f.unread_count},
          {"total_count", f.total_count},
          {"is_subscribed", f.is_subscribed},
          {"sort_order", f.sort_order}};
}

}  // namespace zx::mail
