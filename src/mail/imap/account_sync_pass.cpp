// The folder pass the running program's account tasks use.
#include "mail/imap/account_sync.hpp"

namespace zx::mail {

// Weak until the folder pass is part of the engine library: without it the tasks still connect,
// refresh the folders and watch the inbox, and each pass reports a failure.
[[gnu::weak]] std::expected<FolderSyncOutcome, std::string> sync_folder(
    ImapSession& session, const core::MailDb& db, const std::filesystem::path& blobs_dir,
    const AccountDto& account, const FolderDto& folder);

FolderSyncFn real_folder_sync() {
  if (&sync_folder != nullptr) return &sync_folder;
  return [](ImapSession&, const core::MailDb&, const std::filesystem::path&, const AccountDto&,
            const FolderDto&) -> std::expected<FolderSyncOutcome, std::string> {
    return std::unexpected("Synchronisation des dossiers indisponible.");
  };
}

}  // namespace zx::mail
