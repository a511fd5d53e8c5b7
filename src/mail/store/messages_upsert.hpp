#pragma once
// Storing a message that comes from outside (synchronisation, the sender's copy, the demo seed).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mail/content/parsed_message.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// The flag changes still waiting for the server (journal_entries.hpp) as a folder pass last read
// them: the rows on which a waiting change sets \Seen, and those on which one sets \Flagged. A pass keeps
// one over its batches, so that taking over a placeholder costs the same whatever else waits: the changes
// are read at the first placeholder met, and again only once the journal has gained or lost a change
// since (each transaction asks). Used by the functions below alone.
class FlagChangesOnTheirWay {
 public:
  // Reads the journal again if it changed since it was last read (once per transaction).
  core::SqliteResult<void> bring_up_to_date(core::Connection& connection);
  // A transaction of the caller begins: the journal may have changed since the last.
  void new_transaction() { checked_ = false; }
  bool sets_seen(const std::string& row_id) const { return seen_.contains(row_id); }
  bool sets_flagged(const std::string& row_id) const { return flagged_.contains(row_id); }
  // A message stored anew as row `id` whose row a waiting flag change named is gone (its folder made anew
  // on the server): the flags stay as the user left them, and the journal names the new row.
  core::SqliteResult<void> take_over_row_gone(core::Connection& connection, const std::string& id,
                                              const ParsedMessage& message);

 private:
  struct Version {
    std::int64_t last_seq = -1;  // the journal's last change ever written
    std::int64_t count = -1;     // and how many it holds
    bool operator==(const Version&) const = default;
  };
  std::optional<Version> read_at_;
  bool checked_ = false;
  std::unordered_set<std::string> seen_, flagged_;
  struct RowGone {
    std::vector<std::string> rows;  // the rows the journal named it by
    std::optional<bool> unread, starred;
  };
  std::unordered_map<std::string, RowGone> row_gone_;  // by folder and Message-ID
};

// Inserts the message, or refreshes the row at the same server position (folder, UIDVALIDITY, UID)
// with what the server can say anew while keeping what only the store knows (thread, pin, remote
// image permission, hand-off state, arrival and send times). A folder row holding the same
// Message-ID as a placeholder (kPlaceholderUid, journal_entries.hpp) is the same message:
// it takes the server position instead of a second row being made, and the server's flags but those a
// change still waiting for the server sets on it, which stay as the user left them. A message without a
// Message-ID is matched so to a placeholder without one of the same size, date (the Date header) and subject.
// A non-empty attachment list replaces the stored attachment rows; an empty one keeps them.
//
// One transaction under the connection lock: on failure nothing is written. Answers the row's id.
StoreResult<std::string> upsert_synced_message(const MailDb& db, const ParsedMessage& message);
StoreResult<std::string> upsert_synced_message(const MailDb& db, const ParsedMessage& message,
                                               FlagChangesOnTheirWay& on_their_way);

// The messages of one fetch batch in one transaction under the connection lock: every one of them is
// stored, or none when one fails. One commit (and one full-text segment) for the batch instead of one
// per message. Answers the rows' ids in the order of `messages`. A pass gives the flag changes it read
// for its earlier batches; without them, they are read for this batch.
StoreResult<std::vector<std::string>> upsert_synced_messages(const MailDb& db,
                                                             std::span<const ParsedMessage> messages);
StoreResult<std::vector<std::string>> upsert_synced_messages(const MailDb& db,
                                                             std::span<const ParsedMessage> messages,
                                                             FlagChangesOnTheirWay& on_their_way);

// Up to `limit` UIDs of the folder's messages stored as received because the server would not hand them
// over whole (`body_fetched` false at a server UID), at that UIDVALIDITY: a different choice at each call
// when there are more, so that every one is asked for again in turn.
StoreResult<std::vector<std::uint32_t>> uids_kept_as_received(const MailDb& db, std::string_view folder_id,
                                                              std::uint32_t uid_validity, std::size_t limit);

// Replaces a message kept as received with the whole message now fetched, in the same row, with the
// flags the row holds at that moment: the user may have changed them while the message was fetched.
// Every other field is the whole message's, as for a message stored for the first time (headers,
// dates, thread, attachments). Answers false when no kept record stands at the message's position any
// more.
StoreResult<bool> replace_kept_as_received(const MailDb& db, ParsedMessage message);

// The account's folders holding messages kept as received, in no order.
StoreResult<std::vector<std::string>> folders_holding_kept_records(const MailDb& db,
                                                                   std::string_view account_id);

// The highest UID below `below` of a message of the folder stored whole at that UIDVALIDITY, if any.
StoreResult<std::optional<std::uint32_t>> newest_whole_uid_below(const MailDb& db, std::string_view folder_id,
                                                                 std::uint32_t uid_validity,
                                                                 std::uint32_t below);

// The id of the folder's message stored at that server position, if any.
StoreResult<std::optional<std::string>> message_id_at(const MailDb& db, std::string_view folder_id,
                                                      std::uint32_t uid_validity, std::uint32_t uid);

// The same inside a transaction the caller holds (e.g. many messages loaded at once); a failure leaves
// the caller to roll back.
StoreResult<std::string> upsert_synced_message_locked(core::Connection& connection,
                                                      const ParsedMessage& message);
StoreResult<std::string> upsert_synced_message_locked(core::Connection& connection,
                                                      const ParsedMessage& message,
                                                      FlagChangesOnTheirWay& on_their_way);

}  // namespace zx::mail
