/*
 * Builds mail states for tests with the key store held in memory, and looks up messages by
 * subject. One builder opens the whole state from a data folder; the other assembles it by hand
 * around a database that is already open. Both throw on failure, as they have a value to return.
 */
#include "support/mail_state_fixture.hpp"

#include <stdexcept>

#include "core/fs_safe.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/store/mail_db.hpp"
#include "support/fake_key_store.hpp"

namespace zx::test {

std::shared_ptr<mail::MailState> open_test_mail_state(const std::filesystem::path& data_dir) {
  FakeKeyStore key_store;
  auto state = mail::open_mail_state({data_dir, false}, &key_store);
  if (!state) throw std::runtime_error(state.error());
  // Accounts of the tests live on made-up servers: a test that wants them synchronised installs
  // its own task.
  (*state)->set_account_task({});
  return std::move(*state);
}

std::shared_ptr<mail::MailState> mail_state_over(const mail::MailDb& db,
                                                 const std::filesystem::path& data_dir) {
  FakeKeyStore key_store;
  auto vault = core::open_vault(mail::kAppIdentifier, data_dir, key_store);
  if (!vault) throw std::runtime_error(core::fmt_vault_error(vault.error()));
  // Nothing else in this function makes the blob folder, and the state is handed its path just
  // below.
  if (!core::create_private_dirs(data_dir / "blobs")) throw std::runtime_error("blob folder");
  return std::make_shared<mail::MailState>(
      mail::MailStateParts{data_dir, data_dir / "blobs", std::move(*vault), db});
}

// The query has no ORDER BY, so give a message a subject of its own if the answer is to be
// certain. A failed query also reads as "<nowhere>".
std::string folder_holding(const mail::MailDb& db, std::string_view subject) {
  auto found = mail::with_mail_db(db, [&](core::Connection& c) {
    return mail::query_row(
        c, "SELECT f.remote_name FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.subject = ?1",
        [](core::RowReader& row) { return row.text(0); }, subject);
  });
  return found && *found ? **found : "<nowhere>";
}

// As with the folder lookup, a failed query gives the same text as no match.
std::string message_with_subject(const mail::MailDb& db, std::string_view subject) {
  auto found = mail::with_mail_db(db, [&](core::Connection& c) {
    return mail::query_row(
        c, "SELECT id FROM messages WHERE subject = ?1", [](core::RowReader& row) { return row.text(0); },
        subject);
  });
  return found && *found ? **found : "<none>";
}

}  // namespace zx::test
