#pragma once
// The demo database: a small fixed set of sample data (two accounts, four messages, two PDF stubs,
// two contacts, a signature and a rule) written through the ordinary store functions, so that it is
// shaped exactly like a real mailbox. Every name and domain is fictional, under ".example".
#include <filesystem>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

inline constexpr std::string_view kDemoDatabaseName = "mail-demo.sqlite3";

// Deletes the demo file and its "-wal" and "-shm" companions in the data folder; every failure,
// a missing file included, is ignored.
void remove_demo_database(const std::filesystem::path& data_folder);

// Fills a freshly created demo database; the PDF stubs go to the shared blob store. Stops at the
// first failure with its text (earlier steps stay; the caller deletes the files before retrying).
StoreResult<void> seed_demo_data(const MailDb& db, const std::filesystem::path& blob_folder);

}  // namespace zx::mail
