/*
 * Applies the user's changes to stored messages (read, starred, moved, deleted) and answers where
 * each message lay before. A list operation reads a message's old position, changes its row, and
 * writes the journal entries in the same transaction, so a change and its entry are stored
 * together or not at all. A moved message gets a negative placeholder UID until
 * `place_moved_messages` puts in the one the server gave. Folder recounts run after the commit,
 * once the lock is released.
 */
#include "mail/store/message_changes.hpp"

#include <map>
#include <utility>

#include "core/clock.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {
namespace {

using core::Connection;
using core::SqliteResult;

// A message as a change found it: where it lay on the server, and its Message-ID header ('' if none).
struct FoundRow {
  ImapMessageRef ref;
  std::string message_id_hdr;
};

// A failing lookup is treated like a missing row: the server is then simply not told.
std::optional<FoundRow> position_of(Connection& c, const std::string& id) {
  // A missing header reads as an empty string, so `r.text(4)` does not meet a NULL.
  auto statement = c.prepare(
      "SELECT account_id, folder_id, imap_uid, uid_validity, COALESCE(message_id_hdr, '') FROM messages"
      " WHERE id = ?1");
  if (!statement) return std::nullopt;
  statement->bind_all(id);
  auto row = core::first_row(*statement, [&id](core::RowReader& r) {
    std::string account_id = r.text(0);
    std::string folder_id = r.text(1);
    const std::int64_t uid = r.integer(2);
    // Stored placeholders are negative, and casting one would make a huge false UID (-3 would
    // become 4294967293). Each value below 1 is therefore answered as `kPlaceholderUid`, while 42
    // stays 42.
    ImapMessageRef ref{std::move(account_id), std::move(folder_id),
                       uid < 1 ? kPlaceholderUid : static_cast<std::uint32_t>(uid), id,
                       static_cast<std::uint32_t>(r.integer(3))};
    return FoundRow{std::move(ref), r.text(4)};
  });
  return row ? *row : std::nullopt;
}

// The rows a list operation changed, as they were before it: what it answers, and what its journal
// entries name.
class ChangedRows {
 public:
  // Both lists grow together, so one index names the same message in each; `write` relies on it.
  void add(FoundRow row) {
    refs_.push_back(std::move(row.ref));
    headers_.push_back(std::move(row.message_id_hdr));
  }

  // Empties the refs out of this object, so `write` must have run before.
  MessageRefs take_refs() { return std::move(refs_); }

  // One entry per (account, folder), in the order of the store's folder keys.
  StoreResult<void> write(Connection& c, const JournalEntry& entry) const {
    // With messages 1 and 3 in folder A and message 2 in folder B, this gives two entries: A with
    // 1 and 3, B with 2. Within an entry the messages keep the order in which they were added.
    std::map<std::pair<std::string, std::string>, WaitingServerChange> changes;
    for (std::size_t i = 0; i < refs_.size(); ++i) {
      const ImapMessageRef& ref = refs_[i];
      // The lookup creates an empty change the first time a folder is met; its empty `kind` tells
      // that the shared fields are still to be filled.
      WaitingServerChange& change = changes[{ref.account_id, ref.folder_id}];
      if (change.kind.empty()) {
        change.account_id = ref.account_id;
        change.folder_id = ref.folder_id;
        change.kind = entry.kind;
        change.target = entry.target;
      }
      // A placeholder's row keeps the validity of where it came from: its UID is learnt with its move.
      change.messages.push_back({ref.message_id, ref.imap_uid,
                                 ref.imap_uid == kPlaceholderUid ? 0 : ref.uid_validity, headers_[i]});
    }
    for (const auto& [key, change] : changes) {
      // The caller holds the lock and an open transaction, so an error here makes it return before
      // its commit.
      if (auto saved = save_waiting_server_change_locked(c, change); !saved)
        return std::unexpected(std::move(saved.error()));
    }
    return {};
  }

 private:
  MessageRefs refs_;
  std::vector<std::string> headers_;  // in the order of `refs_`
};

// Does not answer how many rows changed; `empty_folder_local` asks the connection for that right
// after.
SqliteResult<void> run(Connection& c, std::string_view sql, const auto&... args) {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->bind_all(args...).run();
}

// Runs `change(id)` for every id inside one transaction, collects the positions found before, and writes
// the journal's entries in the same transaction.
template <class Change>
StoreResult<MessageRefs> change_each(const MailDb& db, const std::vector<std::string>& ids,
                                     const std::optional<JournalEntry>& journal, Change change) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<MessageRefs> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    ChangedRows rows;
    // An id given twice is handled twice: a flag change lists its position twice, while a deletion
    // finds no message row the second time.
    for (const std::string& id : ids) {
      // The position is read first because the change may delete the row. The change runs even
      // when no position is found, so that `delete_messages_local` can still remove a draft that
      // has no message row.
      if (auto found = position_of(c, id)) rows.add(std::move(*found));
      if (auto done = change(c, id); !done) return store_failure(done.error());
    }
    // Without a journal entry the rows still change and their old positions are still answered.
    if (journal) {
      if (auto written = rows.write(c, *journal); !written) return std::unexpected(written.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return rows.take_refs();
  });
}

// Runs after `change_each` has released the lock, because `recount_folders` takes the `MailDb` and
// the mutex is not re-entrant. The change is committed by then: a failed recount is answered as an
// error, but the change stays stored.
StoreResult<MessageRefs> then_recount(StoreResult<MessageRefs> refs,
                                      const std::optional<std::string>& account_id, const MailDb& db) {
  if (!refs) return refs;
  if (auto recounted = recount_folders(db, account_id); !recounted) return std::unexpected(recounted.error());
  return refs;
}

// The account decides whether a message may move into the folder, and `special_use` whether the
// folder may be emptied.
struct FolderFacts {
  std::string account_id;
  std::string special_use;
};

// An unknown folder is a success without a value, so that callers can answer it with their own
// text.
SqliteResult<std::optional<FolderFacts>> folder_facts(Connection& c, std::string_view folder_id) {
  auto statement = c.prepare("SELECT account_id, special_use FROM folders WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(folder_id);
  return core::first_row(*statement, [](core::RowReader& r) {
    std::string account_id = r.text(0);
    return FolderFacts{std::move(account_id), r.text(1)};
  });
}

std::int64_t next_placeholder_uid(Connection& c, std::string_view folder_id) {
  // Placeholders count down within a folder: with none there the answer is 0 - 1 = -1, and with -1
  // and -2 present it is -3. Real UIDs are left out by the `imap_uid < 0` test.
  auto statement =
      c.prepare("SELECT COALESCE(MIN(imap_uid), 0) - 1 FROM messages WHERE folder_id = ?1 AND imap_uid < 0");
  if (!statement) return -1;
  statement->bind_all(folder_id);
  auto row = core::first_row(*statement, [](core::RowReader& r) { return r.integer(0); });
  return row && *row ? **row : -1;
}

// The flag is false for a failure of the store and true for the two refusals about the target in
// `move_in_transaction`.
MoveError store_error(std::string message) {
  return MoveError{false, std::move(message)};
}

// Moves all the messages or none: each error returns before the commit, including a refusal met
// after some rows were already updated.
std::expected<MessageRefs, MoveError> move_in_transaction(Connection& c, const std::vector<std::string>& ids,
                                                          std::string_view target,
                                                          const std::optional<JournalEntry>& journal,
                                                          std::int64_t now) {
  auto transaction = core::Transaction::begin(c);
  if (!transaction) return std::unexpected(store_error(transaction.error().message));
  // Checked before any row is touched, and also when `ids` is empty, so a missing target is
  // refused in both cases.
  auto facts = folder_facts(c, target);
  if (!facts) return std::unexpected(store_error(facts.error().message));
  if (!*facts) return std::unexpected(MoveError{true, std::string(kMoveTargetMissingText)});
  ChangedRows rows;
  for (const std::string& id : ids) {
    auto found = position_of(c, id);
    // An id without a row is skipped and appears neither in the answer nor in the journal.
    if (!found) continue;
    if (found->ref.account_id != (*facts)->account_id) {
      return std::unexpected(MoveError{true, std::string(kMoveTargetOtherAccountText)});
    }
    // Asked again for each message, after the previous update, so that each sees the one before:
    // two messages moved into a folder without placeholders get -1 and then -2.
    const std::int64_t placeholder = next_placeholder_uid(c, target);
    auto moved = run(c, "UPDATE messages SET folder_id = ?2, imap_uid = ?3, updated_at = ?4 WHERE id = ?1",
                     id, target, placeholder, now);
    if (!moved) return std::unexpected(store_error(moved.error().message));
    // `found` was read before the update, so the answer and the journal name the folder and UID
    // the message had before the move.
    rows.add(std::move(*found));
  }
  if (journal) {
    if (auto written = rows.write(c, *journal); !written)
      return std::unexpected(store_error(written.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(store_error(committed.error().message));
  }
  return rows.take_refs();
}

std::string first_text(core::RowReader& r) {
  return r.text(0);
}

// Answers whether the placeholder was removed as the double of a stored row.
StoreResult<bool> place_one(Connection& c, std::string_view target_remote_name, const ServerPlacement& p,
                            std::int64_t now) {
  // The message must still be a placeholder and still lie in a folder of that remote name. If it
  // was moved elsewhere, deleted or already placed in the meantime, no row comes back and the
  // placement is left out without an error.
  auto folder = query_row(c,
                          "SELECT m.folder_id FROM messages m JOIN folders f ON f.id = m.folder_id "
                          "WHERE m.id = ?1 AND m.imap_uid < 0 AND f.remote_name = ?2",
                          first_text, p.message_id, target_remote_name);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return false;
  const auto validity = static_cast<std::int64_t>(p.uid_validity);
  const auto uid = static_cast<std::int64_t>(p.imap_uid);
  // The same server position may already be stored under another id. That row is kept and the
  // placeholder deleted, since giving the placeholder this UID too would list the message twice.
  auto stored =
      query_row(c, "SELECT id FROM messages WHERE folder_id = ?1 AND uid_validity = ?2 AND imap_uid = ?3",
                first_text, **folder, validity, uid);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    if (auto removed = execute(c, "DELETE FROM messages WHERE id = ?1", p.message_id); !removed)
      return std::unexpected(removed.error());
    return true;
  }
  // Validity and UID are written together, as a UID has meaning only under its validity. The row's
  // `uid_validity` still held the value from before the move.
  auto placed =
      execute(c, "UPDATE messages SET uid_validity = ?2, imap_uid = ?3, updated_at = ?4 WHERE id = ?1",
              p.message_id, validity, uid, now);
  if (!placed) return std::unexpected(placed.error());
  return false;
}

}  // namespace

StoreResult<void> place_moved_messages(const MailDb& db, std::string_view target_remote_name,
                                       const std::vector<ServerPlacement>& placements) {
  // Nothing to place: neither the lock nor a transaction is taken.
  if (placements.empty()) return {};
  const std::int64_t now = core::now_unix();
  auto removed_any = with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    bool removed = false;
    for (const ServerPlacement& placement : placements) {
      auto done = place_one(c, target_remote_name, placement, now);
      if (!done) return std::unexpected(done.error());
      // Stays true once one placeholder was removed, whatever the later placements answer.
      removed = removed || *done;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return removed;
  });
  if (!removed_any) return std::unexpected(removed_any.error());
  // Only a removed row changes how many messages a folder holds; a new UID alone does not, so the
  // recount is then spared.
  if (*removed_any) {
    if (auto recounted = recount_folders(db, std::nullopt); !recounted)
      return std::unexpected(recounted.error());
  }
  return {};
}

StoreResult<MessageRefs> set_messages_read(const MailDb& db, const std::vector<std::string>& ids, bool read,
                                           const std::optional<JournalEntry>& journal) {
  const std::int64_t now = core::now_unix();
  auto refs = change_each(db, ids, journal, [&](Connection& c, const std::string& id) {
    // The column stores the opposite of `read`, hence the negation.
    return run(c, "UPDATE messages SET is_unread = ?2, updated_at = ?3 WHERE id = ?1", id, !read, now);
  });
  return then_recount(std::move(refs), std::nullopt, db);
}

StoreResult<MessageRefs> set_messages_starred(const MailDb& db, const std::vector<std::string>& ids,
                                              bool starred, const std::optional<JournalEntry>& journal) {
  const std::int64_t now = core::now_unix();
  // No recount follows, unlike for reading, moving or deleting.
  return change_each(db, ids, journal, [&](Connection& c, const std::string& id) {
    return run(c, "UPDATE messages SET is_starred = ?2, updated_at = ?3 WHERE id = ?1", id, starred, now);
  });
}

std::expected<MessageRefs, MoveError> move_message_local(const MailDb& db,
                                                         const std::vector<std::string>& ids,
                                                         std::string_view target_folder_id,
                                                         const std::optional<JournalEntry>& journal) {
  const std::int64_t now = core::now_unix();
  // Two results are nested: the outer one fails when the lock is poisoned or the body throws, the
  // inner one carries the move's own error with its flag.
  auto outcome = with_mail_db(db, [&](Connection& c) -> StoreResult<std::expected<MessageRefs, MoveError>> {
    return move_in_transaction(c, ids, target_folder_id, journal, now);
  });
  if (!outcome) return std::unexpected(store_error(outcome.error()));
  // A failed move changed nothing, so it is answered without a recount.
  if (!*outcome) return std::move(*outcome);
  if (auto recounted = recount_folders(db, std::nullopt); !recounted) {
    return std::unexpected(store_error(recounted.error()));
  }
  return std::move(*outcome);
}

StoreResult<MessageRefs> delete_messages_local(const MailDb& db, const std::vector<std::string>& ids,
                                               const std::optional<JournalEntry>& journal) {
  auto refs = change_each(db, ids, journal, [&](Connection& c, const std::string& id) -> SqliteResult<void> {
    if (auto done = run(c, "DELETE FROM messages WHERE id = ?1", id); !done) return done;
    // Drafts are deleted under the same id. Positions come from `messages` alone, so an id found
    // only in `drafts` is deleted but gives no ref and no journal entry.
    return run(c, "DELETE FROM drafts WHERE id = ?1", id);
  });
  return then_recount(std::move(refs), std::nullopt, db);
}

// Deletes the folder's messages in one statement and writes no journal entry. The account is kept
// outside the body because the recount needs it after the lock is released.
StoreResult<std::uint64_t> empty_folder_local(const MailDb& db, std::string_view folder_id) {
  std::string account_id;
  auto deleted = with_mail_db(db, [&](Connection& c) -> StoreResult<std::uint64_t> {
    auto facts = folder_facts(c, folder_id);
    if (!facts) return store_failure(facts.error());
    if (!*facts) return std::unexpected(std::string(kFolderNotFoundText));
    // Checked before the deletion, so that a folder of another use keeps its messages.
    if ((*facts)->special_use != "trash" && (*facts)->special_use != "junk") {
      return std::unexpected(std::string(kOnlyTrashOrJunkText));
    }
    account_id = (*facts)->account_id;
    if (auto done = run(c, "DELETE FROM messages WHERE folder_id = ?1", folder_id); !done) {
      return store_failure(done.error());
    }
    // Read right after the DELETE and still under the lock, since another statement on the
    // connection would replace the count.
    return static_cast<std::uint64_t>(c.changes());
  });
  if (!deleted) return deleted;
  if (auto recounted = recount_folders(db, account_id); !recounted) return std::unexpected(recounted.error());
  return deleted;
}

// The HTML is stored as given, with no sanitizing step here. An id that matches no row changes
// nothing and still succeeds.
StoreResult<void> update_message_html(const MailDb& db, std::string_view message_id,
                                      std::string_view sanitized_html, bool remote_images_allowed) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto done = run(c,
                    "UPDATE messages SET body_html_sanitized = ?2, remote_images_allowed = ?3, updated_at = "
                    "?4 WHERE id = ?1",
                    message_id, sanitized_html, remote_images_allowed, now);
    if (!done) return store_failure(done.error());
    return {};
  });
}

StoreResult<void> set_message_kelvo_status(const MailDb& db, std::string_view message_id,
                                           std::string_view status,
                                           const std::optional<std::string>& document_id) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // Status and document id are replaced together: a call without a document id does not keep the
    // one stored before.
    auto done =
        run(c, "UPDATE messages SET kelvo_status = ?2, kelvo_document_id = ?3, updated_at = ?4 WHERE id = ?1",
            message_id, status, document_id, now);
    if (!done) return store_failure(done.error());
    return {};
  });
}

}  // namespace zx::mail
