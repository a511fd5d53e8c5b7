#pragma once
// A real MailState over a fresh data folder: the main database, a vault whose master key sits in an
// in-memory key store, the blob folder. Nothing is started, and no account task is installed.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "mail/state/mail_state.hpp"

namespace zx::test {

// Throws when the state cannot be opened (a broken test machine, not a test outcome).
std::shared_ptr<mail::MailState> open_test_mail_state(const std::filesystem::path& data_dir);

// A state whose main database is `db` (a MailDbFixture's, say), with a vault and blob folder in
// `data_dir`.
std::shared_ptr<mail::MailState> mail_state_over(const mail::MailDb& db,
                                                 const std::filesystem::path& data_dir);

// The remote name of the folder holding the message with this subject, "<nowhere>" when none does.
std::string folder_holding(const mail::MailDb& db, std::string_view subject);

// The id of the message with this subject, "<none>" when there is none.
std::string message_with_subject(const mail::MailDb& db, std::string_view subject);

}  // namespace zx::test
