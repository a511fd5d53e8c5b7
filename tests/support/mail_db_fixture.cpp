/*
 * Opens a real mail database in the test's temporary folder and gives tests short ways to fill and
 * query it. The account helper goes through the store's own insert, while message rows are written
 * as raw SQL by way of `exec`. The SQL helpers take the database lock for the length of one call,
 * so a test must not hold that lock when calling them.
 */
#include "support/mail_db_fixture.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/db.hpp"

namespace zx::test {
namespace {

// Throws because it runs in a member initialiser, where gtest's ASSERT macros, which return from a
// void function, cannot be used.
core::Connection open_or_throw(const std::filesystem::path& path) {
  auto connection = mail::open_mail_database(path);
  if (!connection) throw std::runtime_error(core::db_error_message(connection.error()));
  return std::move(*connection);
}

}  // namespace

// `dir_` is declared before `db_` in the class, so the folder exists when the database is opened
// in it and outlives the connection.
MailDbFixture::MailDbFixture() : db_(open_or_throw(dir_ / "mail.sqlite3")) {}

// A failed ASSERT leaves this function, not the calling test, which carries on with the failure
// recorded.
void MailDbFixture::exec(std::string_view sql) {
  auto guard = mail::lock_mail_db(db_);
  ASSERT_TRUE(guard);
  auto done = guard->connection().exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// A stored -1 cannot be told from a missing row or a failed read.
std::int64_t MailDbFixture::scalar(std::string_view sql) {
  auto guard = mail::lock_mail_db(db_);
  auto statement = guard->connection().prepare(sql);
  EXPECT_TRUE(statement) << sql;
  if (!statement) return -1;
  auto row = core::first_row(*statement, [](core::RowReader& r) { return r.integer(0); });
  return row && *row ? **row : -1;
}

std::optional<std::string> MailDbFixture::scalar_text(std::string_view sql) {
  auto guard = mail::lock_mail_db(db_);
  auto statement = guard->connection().prepare(sql);
  EXPECT_TRUE(statement) << sql;
  if (!statement) return std::nullopt;
  auto row = core::first_row(*statement, [](core::RowReader& r) { return r.optional_text(0); });
  // Two layers are opened here: whether the read worked, then whether there was a row. What
  // remains is the column itself, empty for NULL, so NULL and no row look the same to the caller.
  return row && *row ? **row : std::nullopt;
}

mail::NewAccount MailDbFixture::new_account(std::string_view id, std::string_view email) {
  return {std::string(id),
          std::string(email),
          "Nom",
          "custom",
          "password",
          std::string(email),
          "imap.example.org",
          993,
          "implicit_tls",
          "smtp.example.org",
          465,
          "implicit_tls",
          "#123A63",
          false,
          "syncing"};
}

mail::AccountDto MailDbFixture::add_account(std::string_view id, std::string_view email) {
  auto account = mail::insert_account(db_, new_account(id, email));
  if (!account) throw std::runtime_error(account.error());
  return *account;
}

// An unknown account or role gives "" and no test failure here.
std::string MailDbFixture::folder_id(std::string_view account_id, std::string_view role) {
  return scalar_text(fmt::format("SELECT id FROM folders WHERE account_id = '{}' AND special_use = '{}'",
                                 account_id, role))
      .value_or("");
}

void MailDbFixture::add_message(std::string_view id, std::string_view account_id, std::string_view folder_id,
                                std::int64_t imap_uid, std::int64_t received_at, bool unread, bool starred,
                                bool pinned) {
  // All these rows share thread 't' and UIDVALIDITY 1; a test about threads or a changed validity
  // has to update them afterwards.
  exec(fmt::format(
      "INSERT INTO messages (id, account_id, folder_id, imap_uid, uid_validity, thread_id, received_at, "
      "is_unread,"
      " is_starred, is_pinned, created_at, updated_at) VALUES ('{}', '{}', '{}', {}, 1, 't', {}, {}, {}, {}, "
      "1, 1)",
      id, account_id, folder_id, imap_uid, received_at, unread ? 1 : 0, starred ? 1 : 0, pinned ? 1 : 0));
}

}  // namespace zx::test
