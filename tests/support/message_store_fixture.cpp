/*
 * Gives a test its own database, raw SQL to arrange accounts, folders and drafts, and a path for
 * messages through the store's real upsert. A test usually adds an account and a folder, builds a
 * message for them, adjusts its fields, stores it and queries the result. It is a plain class
 * rather than a gtest fixture, so a test can create one as a local variable, and failures are
 * still reported to the running test.
 */
#include "support/message_store_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db.hpp"
#include "mail/store/messages_upsert.hpp"

namespace zx::test {
namespace {

mail::MailDb open_db(const TempDir& dir) {
  auto connection = mail::open_mail_database(dir / "mail.sqlite3");
  if (!connection) throw std::runtime_error(core::db_error_message(connection.error()));
  return mail::MailDb(std::move(*connection));
}

}  // namespace

// Relies on `dir_` being declared before `db_`: the folder must exist before the file is opened in
// it.
MessageStore::MessageStore() : db_(open_db(dir_)) {}

void MessageStore::exec(std::string_view sql) {
  auto guard = mail::lock_mail_db(db_);
  ASSERT_TRUE(guard.has_value());
  auto done = guard->connection().exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
}

// NULL and no row both come back as nullopt.
std::optional<std::string> MessageStore::text(std::string_view sql) {
  auto guard = mail::lock_mail_db(db_);
  auto statement = guard->connection().prepare(sql);
  if (!statement) ADD_FAILURE() << statement.error().message;
  auto row = core::first_row(*statement, [](core::RowReader& r) { return r.optional_text(0); });
  return row && *row ? **row : std::nullopt;
}

// Unlike `text`, a missing row fails the test here; -999 is then returned so that the caller has a
// value to go on with.
std::int64_t MessageStore::integer(std::string_view sql) {
  auto guard = mail::lock_mail_db(db_);
  auto statement = guard->connection().prepare(sql);
  if (!statement) ADD_FAILURE() << statement.error().message;
  auto row = core::first_row(*statement, [](core::RowReader& r) { return r.integer(0); });
  if (!row || !*row) ADD_FAILURE() << "no integer for " << sql;
  return row && *row ? **row : -999;
}

// The email `{1}` is written twice, as the address and as the username.
void MessageStore::add_account(std::string_view id, std::string_view email, std::string_view display_name) {
  exec(
      fmt::format("INSERT INTO accounts (id, email, display_name, provider_id, auth_mode, username, "
                  "imap_host, imap_port, "
                  "imap_security, smtp_host, smtp_port, smtp_security, created_at, updated_at) VALUES "
                  "('{0}', '{1}', '{2}', "
                  "'custom', 'password', '{1}', 'imap.test', 993, 'implicit_tls', 'smtp.test', 465, "
                  "'implicit_tls', 1, 1)",
                  id, email, display_name));
}

// The id doubles as remote name and display name: a folder added as "f1" is also called "f1" on
// the server side.
void MessageStore::add_folder(std::string_view id, std::string_view account_id, std::string_view role) {
  exec(fmt::format(
      "INSERT INTO folders (id, account_id, remote_name, display_name, special_use, created_at, updated_at) "
      "VALUES ('{0}', '{1}', '{0}', '{0}', '{2}', 1, 1)",
      id, account_id, role));
}

// `updated_at` fills all three time columns, so a draft starts out as created, saved and changed
// at the same moment.
void MessageStore::add_draft(std::string_view id, std::string_view account_id, std::string_view subject,
                             std::string_view body_text, std::int64_t updated_at) {
  exec(fmt::format(
      "INSERT INTO drafts (id, account_id, subject, body_text, auto_saved_at, created_at, updated_at) "
      "VALUES ('{0}', '{1}', '{2}', '{3}', {4}, {4}, {4})",
      id, account_id, subject, body_text, updated_at));
}

mail::ParsedMessage MessageStore::message(std::string_view account, std::string_view folder,
                                          std::uint32_t uid) {
  mail::ParsedMessage m;
  m.account_id = account;
  m.folder_id = folder;
  m.imap_uid = uid;
  m.uid_validity = 1;
  m.message_id_hdr = fmt::format("<m{}@{}.test>", uid, folder);
  m.from_name = "Expediteur";
  m.from_email = "expediteur@exemple.ch";
  m.subject = fmt::format("Message {}", uid);
  m.snippet = "apercu";
  m.body_text = "corps";
  m.body_fetched = true;
  m.received_at = 1700000000 + uid;
  m.is_unread = true;
  return m;
}

std::string MessageStore::store(const mail::ParsedMessage& message) {
  auto id = mail::upsert_synced_message(db_, message);
  // The error is read only when the check fails, as gtest evaluates the streamed part in that case
  // alone. The test then goes on with an empty id.
  EXPECT_TRUE(id.has_value()) << id.error();
  return id.value_or("");
}

}  // namespace zx::test
