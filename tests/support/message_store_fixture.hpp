#pragma once
// A fresh mail database in a temporary folder with accounts and folders made by plain SQL, a
// builder of synced messages, and one-value queries for checking what the store wrote.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "mail/content/parsed_message.hpp"
#include "mail/store/mail_db.hpp"
#include "support/temp_dir.hpp"

namespace zx::test {

// The failure text of a store answer, or empty when it succeeded.
template <class T, class E>
std::string error_text(const std::expected<T, E>& result) {
  if (result) return {};
  if constexpr (std::is_same_v<E, std::string>) {
    return result.error();
  } else {
    return result.error().message;
  }
}

class MessageStore {
 public:
  MessageStore();

  const mail::MailDb& db() const { return db_; }

  void add_account(std::string_view id, std::string_view email, std::string_view display_name = "Compte");
  void add_folder(std::string_view id, std::string_view account_id, std::string_view role);
  void add_draft(std::string_view id, std::string_view account_id, std::string_view subject,
                 std::string_view body_text, std::int64_t updated_at);

  // Runs SQL that must succeed (test set-up).
  void exec(std::string_view sql);
  std::optional<std::string> text(std::string_view sql);
  std::int64_t integer(std::string_view sql);

  // A synced message of `account`/`folder` at `uid` with UIDVALIDITY 1, unread, with a Message-ID
  // derived from the UID.
  static mail::ParsedMessage message(std::string_view account, std::string_view folder, std::uint32_t uid);

  // Stores the message and answers its id; fails the test on error.
  std::string store(const mail::ParsedMessage& message);

 private:
  TempDir dir_;
  mail::MailDb db_;
};

}  // namespace zx::test
