#include "mail/engine/open_mail_state.hpp"

#include <fmt/format.h>

#include "core/blob_store.hpp"
#include "core/db.hpp"
#include "core/fs_safe.hpp"
#include "core/vault.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/demo_data.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/sent_copies_missing.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sent_folder_pass.hpp"

namespace zx::mail {
namespace {

// A database file with its "-wal" and "-shm" companions.
std::expected<void, std::string> keep_database_private(const std::filesystem::path& data_dir,
                                                       std::string_view file_name) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto closed = keep_private(data_dir / (std::string(file_name) + suffix)); !closed) return closed;
  }
  return {};
}

// The state with the hold on its data folder, released after the state (its tasks joined, its
// databases closed).
struct HeldState {
  HeldState(DataFolderLock held, MailStateParts parts) : hold(std::move(held)), state(std::move(parts)) {}
  DataFolderLock hold;
  MailState state;
};

}  // namespace

std::expected<DataFolderLock, DataFolderLockFailure> hold_data_folder(const DataDirChoice& data_dir) {
  if (auto made = create_data_dir(data_dir); !made)
    return std::unexpected(DataFolderLockFailure{false, made.error()});
  return lock_data_folder(data_dir.path);
}

std::expected<std::shared_ptr<MailState>, std::string> open_mail_state(const DataDirChoice& data_dir,
                                                                       core::KeyStore* key_store) {
  // OpenSSL 3 sets up its default provider on first use; there is no process-wide choice to make.
  auto hold = hold_data_folder(data_dir);
  if (!hold) return std::unexpected(std::move(hold.error().text));
  if (auto closed = keep_data_folder_private(data_dir.path); !closed)
    return std::unexpected(
        fmt::format("Creation du dossier de donnees Mail impossible : {}", closed.error()));

  // Before opening, so nothing is written to a file of another user; after, for the files just made.
  const auto keep_main_database_private = [&]() -> std::expected<void, std::string> {
    if (auto closed = keep_database_private(data_dir.path, kMainDatabaseFileName); !closed)
      return std::unexpected(fmt::format("Ouverture base SQLite Mail impossible : {}", closed.error()));
    return {};
  };
  if (auto closed = keep_main_database_private(); !closed) return std::unexpected(closed.error());
  auto connection = open_mail_database(data_dir.path / kMainDatabaseFileName);
  if (!connection) {
    return std::unexpected(fmt::format("Ouverture base SQLite Mail impossible : {}",
                                       core::db_error_message(connection.error())));
  }
  if (auto closed = keep_main_database_private(); !closed) return std::unexpected(closed.error());
  MailDb db(std::move(*connection));
  // Before any sender runs: a send cut off by the end of the last process is shown as failed when
  // the server may hold its message, else queued again. What a full disk refuses here, the sender
  // writes before its first claim.
  (void)recover_interrupted_sends(db);
  // A copy the last process had on its way when it ended without a word (killed) left its sent message
  // listed nowhere: it is told as the end of the program tells it, before the hold hides which it was.
  (void)note_sent_copies_left_on_their_way(db, sent_copy_missing_text(kEndedBeforeFiledText));
  // What the last process left in the record of changes waited for the server: counted as waiting.
  (void)hold_every_waiting_server_change(db);

  for (const char* name : {core::kVaultFileName, core::kVaultFallbackKeyFileName}) {
    if (auto closed = keep_private(data_dir.path / name); !closed)
      return std::unexpected(fmt::format("Ouverture du coffre chiffre impossible : {}", closed.error()));
  }
  auto vault = key_store ? core::open_vault(kAppIdentifier, data_dir.path, *key_store)
                         : core::open_vault(kAppIdentifier, data_dir.path);
  if (!vault) {
    return std::unexpected(
        fmt::format("Ouverture du coffre chiffre impossible : {}",
                    fmt_credential_store_error_debug(credential_store_error_from_vault(vault.error()))));
  }

  const auto blobs_dir = data_dir.path / core::kBlobFolderName;
  if (auto made = core::create_private_dirs(blobs_dir); !made) {
    return std::unexpected(
        fmt::format("Initialisation du stockage blobs impossible : {}", made.error().detail));
  }
  if (auto closed = keep_private(blobs_dir); !closed)
    return std::unexpected(fmt::format("Initialisation du stockage blobs impossible : {}", closed.error()));
  auto held = std::make_shared<HeldState>(
      std::move(*hold), MailStateParts{data_dir.path, blobs_dir, std::move(*vault), std::move(db)});
  std::shared_ptr<MailState> state(held, &held->state);
  state->set_account_task(account_sync_task());
  return state;
}

void keep_stored_files_private(const MailState& state) {
  keep_private_below(state.blobs_dir());
  // Not opened at start-up, and made anew when demo mode starts: one that cannot be closed is left.
  (void)keep_database_private(state.data_dir(), kDemoDatabaseName);
}

std::uint64_t unread_total_at_start(const MailState& state) {
  auto total = recount_folders(state.db(), std::nullopt);
  return total && *total > 0 ? static_cast<std::uint64_t>(*total) : 0;
}

OutboxSenderTask start_background_tasks(MailState& state, const std::shared_ptr<AppHandle>& app) {
  OutboxSenderOptions sender;
  // The user finds what they sent in the sent folder at once, not after the next manual synchronisation.
  sender.copy_to_sent = imap_sent_copier({}, [&state](ImapSession& session, const AccountDto& account) {
    sync_sent_folder(session, state, account);
  });
  OutboxSenderTask sender_task = start_outbox_sender(state, app, std::move(sender));
  auto accounts = list_accounts(state.db());
  if (!accounts) return sender_task;
  for (const AccountDto& account : *accounts) {
    if (account.is_enabled) state.start_account_worker(app, account.id);
  }
  return sender_task;
}

}  // namespace zx::mail
