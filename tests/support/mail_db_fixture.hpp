#pragma once
// A fresh mail database (schema version 1) in a temporary folder, with small helpers to arrange rows
// directly in SQL and to read single values back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/store/accounts.hpp"
#include "mail/store/mail_db.hpp"
#include "support/temp_dir.hpp"

namespace zx::test {

class MailDbFixture : public ::testing::Test {
 protected:
  MailDbFixture();

  // Runs SQL that must succeed.
  void exec(std::string_view sql);
  // The first column of the first row as an integer (-1 when there is none).
  std::int64_t scalar(std::string_view sql);
  std::optional<std::string> scalar_text(std::string_view sql);

  // A password account with its six default folders.
  mail::AccountDto add_account(std::string_view id, std::string_view email);
  std::string folder_id(std::string_view account_id, std::string_view role);
  // A message row with the fields the store's queries look at.
  void add_message(std::string_view id, std::string_view account_id, std::string_view folder_id,
                   std::int64_t imap_uid, std::int64_t received_at, bool unread = true, bool starred = false,
                   bool pinned = false);

  static mail::NewAccount new_account(std::string_view id, std::string_view email);

  TempDir dir_;
  mail::MailDb db_;
};

}  // namespace zx::test
