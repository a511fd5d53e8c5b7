#pragma once
// Changes the user makes to messages, applied to the store at once. The list operations answer, for each
// message they touched, where it lay on the server before the change; given a `JournalEntry`, they also
// write the change in the journal of changes waiting for the server (journal_entries.hpp), whose
// player repeats it there.
//
// Each list operation runs in one transaction under the connection lock, its journal entries with it, so
// that a failure half-way changes nothing, and two commands on one message reach the journal in the order
// they changed the store (the server then ends as the window shows). The folder recount runs afterwards,
// with the lock released and taken again.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

struct ImapMessageRef {
  std::string account_id;
  std::string folder_id;           // the folder that held the message before the change
  std::uint32_t imap_uid;          // kPlaceholderUid for a placeholder (journal_entries.hpp)
  std::string message_id = {};     // the local row
  std::uint32_t uid_validity = 0;  // the folder's, that `imap_uid` was read under

  bool operator==(const ImapMessageRef&) const = default;
};

// Entries follow the order of the ids given; an id that names no message has none.
using MessageRefs = std::vector<ImapMessageRef>;

// What a list operation writes in the journal, in its transaction: one change of `kind` and `target`
// (journal_entries.hpp) per (account, folder) of the messages it changed, naming them as they
// were before the change (row, UID, Message-ID header, the folder's UIDVALIDITY). One INSERT each,
// however many changes wait. None is given where no server is to be told (the demo data).
struct JournalEntry {
  std::string kind;
  std::string target;
};

// Recounts every folder.
StoreResult<MessageRefs> set_messages_read(const MailDb& db, const std::vector<std::string>& ids, bool read,
                                           const std::optional<JournalEntry>& journal = std::nullopt);
// No recount: stars do not change counts.
StoreResult<MessageRefs> set_messages_starred(const MailDb& db, const std::vector<std::string>& ids,
                                              bool starred,
                                              const std::optional<JournalEntry>& journal = std::nullopt);

// A refused move (`refused`: the request itself is wrong, shown to the user as a validation error) or
// a store failure.
struct MoveError {
  bool refused = false;
  std::string message;
};

inline constexpr std::string_view kMoveTargetMissingText = "Dossier cible introuvable.";
inline constexpr std::string_view kMoveTargetOtherAccountText =
    "Le dossier cible appartient a un autre compte que le message.";

// Moves the messages into the target folder, each a placeholder there (journal_entries.hpp)
// under a new negative UID, until the server tells the real one; their `uid_validity` stays. Refused,
// with nothing moved, when the target folder does not exist or belongs to another account than one of
// the messages. Unknown ids are skipped. Answers the former positions; recounts every folder.
std::expected<MessageRefs, MoveError> move_message_local(
    const MailDb& db, const std::vector<std::string>& ids, std::string_view target_folder_id,
    const std::optional<JournalEntry>& journal = std::nullopt);

// Where the server filed a message moved locally, as it answered the move.
struct ServerPlacement {
  std::string message_id;  // the local row, a placeholder since the move
  std::uint32_t uid_validity = 0;
  std::uint32_t imap_uid = 0;
};

// Gives placeholders their server position once the server has said where the moved messages went, so
// that the next synchronisation of the folder finds them instead of storing second rows. A row that is
// no longer a placeholder in the folder named `target_remote_name` (matched by a synchronisation
// meanwhile, moved again, deleted) is left alone. A placeholder whose position a synchronisation has
// already stored as another row is that row's double and is removed (and the folders recounted).
// One transaction.
StoreResult<void> place_moved_messages(const MailDb& db, std::string_view target_remote_name,
                                       const std::vector<ServerPlacement>& placements);

// Deletes the messages and the drafts that carry the same ids (the drafts view lists both kinds).
// Attachment rows and index entries go with them; blob files stay. Recounts every folder. The journal
// entry keeps the Message-ID headers of the rows it removes.
StoreResult<MessageRefs> delete_messages_local(const MailDb& db, const std::vector<std::string>& ids,
                                               const std::optional<JournalEntry>& journal = std::nullopt);

inline constexpr std::string_view kFolderNotFoundText = "Dossier introuvable";
inline constexpr std::string_view kOnlyTrashOrJunkText =
    "Seuls les dossiers Corbeille et Indesirables peuvent etre vides directement.";

// Deletes every message of a trash or junk folder; answers how many. Recounts the folder's account.
StoreResult<std::uint64_t> empty_folder_local(const MailDb& db, std::string_view folder_id);

// Keeps the HTML into which the remote images were inlined, and whether they are allowed.
StoreResult<void> update_message_html(const MailDb& db, std::string_view message_id,
                                      std::string_view sanitized_html, bool remote_images_allowed);

// `status` must be one of "none", "queued", "classified", "error" (the column refuses others).
StoreResult<void> set_message_kelvo_status(const MailDb& db, std::string_view message_id,
                                           std::string_view status,
                                           const std::optional<std::string>& document_id);

}  // namespace zx::mail
