#pragma once
// The engine's part of start-up: the data folder, the main database, the vault, the blob folder and
// the MailState over them. The shell adds the tray and the windows; the background tasks are started
// by start_background_tasks once their owners exist.
#include <expected>
#include <memory>
#include <string>

#include "mail/state/data_dir.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// Main thread or any; called once. Errors are the French texts:
//   "Creation du dossier de donnees Mail impossible : {}"
//   "Initialisation du stockage blobs impossible : {}"
std::expected<std::shared_ptr<MailState>, std::string> open_mail_state(const DataDirChoice& data_dir);

}  // namespace zx::mail
