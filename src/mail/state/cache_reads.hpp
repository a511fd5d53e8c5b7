#pragma once
// Reads of the local cache that commands and background jobs share: blobs named by stored paths,
// attachment bytes, and the server UIDs of message rows grouped by folder. Any thread; a blob
// is read whole into memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/records/attachment_dto.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// The blob named by the last "/"-separated part of `relpath` (the stored form "ab/<hash>" or a bare
// hash). Errors: "Contenu local du message introuvable dans le cache." (no such file) or
// "Lecture blob impossible : {}" (an invalid name, a read error).
std::expected<std::string, std::string> read_blob_by_relpath(const std::filesystem::path& blobs_dir,
                                                             std::string_view relpath);

// The attachment's bytes: by its hash, else by its stored path. Errors: the blob store's own text for
// a hash that cannot be read, or "Contenu de la piece jointe absent du cache local. Synchronisez le
// dossier puis reessayez." when neither gives the bytes.
std::expected<std::string, std::string> read_attachment_bytes(const MailState& state,
                                                              const AttachmentDto& attachment);

using FolderKey = std::pair<std::string, std::string>;  // (account id, folder id)

// The server UIDs of `rows` (each with account_id, folder_id and imap_uid) by folder, in row order;
// rows without a known UID (0) are skipped. The order of the folders is not meaningful.
template <class Row>
std::map<FolderKey, std::vector<std::uint32_t>> group_uids_by_folder(const std::vector<Row>& rows) {
  std::map<FolderKey, std::vector<std::uint32_t>> groups;
  for (const Row& row : rows) {
    if (row.imap_uid == 0) continue;
    groups[{row.account_id, row.folder_id}].push_back(row.imap_uid);
  }
  return groups;
}

}  // namespace zx::mail
