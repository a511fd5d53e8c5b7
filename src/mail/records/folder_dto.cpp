/*
 * Writes a folder by walking kFolderFields, so the struct and that list must be extended together.
 */
#include "mail/records/folder_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_folder_dto(const FolderDto& f) {
  return write_record_fields(f, kFolderFields);
}

}  // namespace zx::mail
