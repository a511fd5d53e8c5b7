#pragma once
// What the server's answers to the changes played from the journal (journal_entries.hpp) make
// of the local rows: a message's row where the server holds it, a move the server refused taken back,
// a placeholder whose message the server no longer had where the move looked for it removed (its
// folder's synchronisation brings it where the server holds it), and what a refusal tells of a message.
// Same conventions as message_changes.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/mail_db.hpp"
#include "mail/store/message_changes.hpp"

namespace zx::mail {

// Where the row now lies: its account, folder, UID (kPlaceholderUid for a placeholder) and UIDVALIDITY; none
// when the row is gone.
StoreResult<std::optional<ImapMessageRef>> message_position(const MailDb& db, std::string_view message_id);

// What a refusal or a search on the server names the message by.
struct MessageLabels {
  std::string subject;
  std::optional<std::string> message_id_hdr;
};
StoreResult<std::optional<MessageLabels>> message_labels(const MailDb& db, std::string_view message_id);

// What the row keeps of its message as the server gave it: its size and its internal date (seconds), which a
// copy or a move keeps, so that the message can be told from another bearing its Message-ID.
struct MessageSizeAndDate {
  std::int64_t size_bytes = 0;
  std::int64_t received_at = 0;
};
StoreResult<std::optional<MessageSizeAndDate>> message_size_and_date(const MailDb& db,
                                                                     std::string_view message_id);

// Whether the folder lists a message bearing that Message-ID (not a placeholder) that no change waiting for
// the server names: a twin of a message a change names, which the user left alone.
StoreResult<bool> twin_listed(const MailDb& db, std::string_view folder_id, std::string_view message_id_hdr);

// Puts placeholders back where the move took them from, under their former server position, when the
// server refused the move: the server still holds them there. A row no longer a placeholder (a
// synchronisation matched it, it was deleted) is left alone. Recounts when a row moved.
StoreResult<void> take_back_moves(const MailDb& db, const std::vector<ImapMessageRef>& former_positions);

// Removes the rows that are still placeholders: the server held their messages nowhere the move could
// reach (another client moved or deleted them), and the folder that holds them brings them back. Recounts
// when a row went.
StoreResult<void> remove_placeholders(const MailDb& db, const std::vector<std::string>& message_ids);

}  // namespace zx::mail
