#pragma once
// The accounts store: one row per configured account, answered as `AccountDto` with two live counts
// (unread messages of the account's inboxes, from the cached folder counts, and starred messages).
// Every function holds the database's lock for its run and answers its value or a failure text;
// the `_locked` forms run under a lock the caller already holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/account_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// What a caller gives to create an account. Texts are required; the table's constraints check them.
struct NewAccount {
  std::string id;  // chosen by the caller (UUID v4, or a fixed id in the demo seed)
  std::string email;
  std::string display_name;
  std::string provider_id;
  std::string auth_mode;  // "password", "oauth2_google" or "oauth2_microsoft"
  std::string username;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;  // "implicit_tls" or "starttls"
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string badge_color;
  bool auto_save_sent_by_server = false;
  std::string sync_status;  // the initial status: "syncing" for real accounts, "connected" in the demo
};

StoreResult<std::optional<AccountDto>> get_account(const MailDb& db, std::string_view account_id);
// The account's synchronisation status alone, none for an unknown account: what a user's change asks
// before it is sent, without the counts the whole record reads.
StoreResult<std::optional<std::string>> get_account_sync_status(const MailDb& db,
                                                                std::string_view account_id);
StoreResult<std::vector<AccountDto>> list_accounts(const MailDb& db);

// Creates the account and its six default folders in one transaction: a failure leaves nothing.
// A duplicate address gives "Creation du compte echouee : {}".
StoreResult<AccountDto> insert_account(const MailDb& db, const NewAccount& account);

// True when a row was deleted. The schema's cascades remove what belongs to the account; vault entries,
// blobs and the sync worker are the caller's business.
StoreResult<bool> delete_account(const MailDb& db, std::string_view account_id);

// Finds an account by its address, whatever its case and surrounding blanks.
StoreResult<std::optional<AccountDto>> find_account_by_email(const MailDb& db, std::string_view email);

// Sets the status and replaces the error text (none clears it); the last sync time only when given.
StoreResult<void> update_account_sync_status(const MailDb& db, std::string_view account_id,
                                             std::string_view status,
                                             const std::optional<std::string>& error_fr,
                                             std::optional<std::int64_t> last_sync_at);

StoreResult<std::optional<AccountDto>> get_account_locked(core::Connection& connection,
                                                          std::string_view account_id);

// Reads one row of the account query (columns in the order of `AccountDto`).
AccountDto map_account_row(core::RowReader& row);

}  // namespace zx::mail
