#pragma once
// The engine's part of start-up: the data folder, the main database, the vault, the blob folder and
// the MailState over them. The shell adds the tray and the windows (init_mail_state), then starts the
// background tasks with start_background_tasks.
#include <expected>
#include <memory>
#include <string>

#include "core/key_store.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/data_dir.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

inline constexpr std::string_view kMainDatabaseFileName = "mail.sqlite3";

// The first step of open_mail_state: makes the data folder when it is missing (with its missing
// parents, 0700), then takes this process's hold on it (lock_data_folder), before anything in it is
// read, changed, migrated or recovered. A process that does not get the hold has made nothing in an
// existing folder. For a caller that tells a folder in use by another process apart (the program's
// message box); open_mail_state takes the same hold again, shared within the process.
std::expected<DataFolderLock, DataFolderLockFailure> hold_data_folder(const DataDirChoice& data_dir);

// Called once, from any thread. Errors are the French texts:
//   "Creation du dossier de donnees Mail impossible : {}"
//   "Le dossier de donnees Mail {} est deja utilise par une autre copie ..." (see lock_data_folder)
//   "Verrouillage du dossier de donnees Mail impossible : {}"
//   "Ouverture base SQLite Mail impossible : {}"
//   "Ouverture du coffre chiffre impossible : {}"
//   "Initialisation du stockage blobs impossible : {}"
// `key_store` holds the vault's master key; none means the system's Secret Service (tests give a
// fake). The state keeps the process's hold on the data folder (hold_data_folder) until it is
// released. Nothing stays open after a failure.
std::expected<std::shared_ptr<MailState>, std::string> open_mail_state(const DataDirChoice& data_dir,
                                                                       core::KeyStore* key_store = nullptr);

// Closes the blob store's folders and files, and a demo database kept from an earlier run, to
// everyone but their owner, never adding a permission (as open_mail_state does for the data folder,
// the database and the vault). Every blob is examined, about 150 ms for 20,000 blobs on a loaded
// machine: run it off the main thread. Best effort; any thread, once, after open_mail_state.
void keep_stored_files_private(const MailState& state);

// The unified unread total of the main database, for the tray at start; 0 when it cannot be counted.
std::uint64_t unread_total_at_start(const MailState& state);

// Starts the outbox sender, then one synchronisation task per enabled account of the main database,
// in list order. A list that cannot be read starts no synchronisation task. Answers the sender's task,
// which the end of the program waits for.
OutboxSenderTask start_background_tasks(MailState& state, const std::shared_ptr<AppHandle>& app);

}  // namespace zx::mail
