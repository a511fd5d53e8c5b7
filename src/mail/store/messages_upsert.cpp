/*
 * Stores messages read from the server as rows with their attachments, and answers what the store
 * holds at a server position. A message is looked for by position, then among placeholders, and is
 * inserted only when both fail. The server's flags are written first and then corrected by the
 * flag changes that still wait in the journal, which `FlagChangesOnTheirWay` caches between
 * transactions; it must be told of a new transaction before it is asked. Rows with `body_fetched`
 * 0 are records kept as received, which can later be replaced whole.
 */
#include "mail/store/messages_upsert.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/store/address_text.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/threads.hpp"

namespace zx::mail {
namespace {

using core::Connection;
using core::SqliteResult;

// Values computed from the message before the database is touched.
struct DerivedColumns {
  std::string from_email;
  std::string to_json, cc_json, bcc_json, reply_to_json, references_json;
  std::string to_text;
  std::string attachment_names_cache;
  bool has_attachments = false;
};

// Inline parts count neither as attachments nor by name: `a.pdf`, an inline `logo.png` and `b.txt`
// give the names "a.pdf b.txt" and `has_attachments` true, while a message with only inline parts
// gives an empty text and false. The flag also tells whether a separating space is due.
DerivedColumns derive_columns(const ParsedMessage& m) {
  DerivedColumns d;
  d.from_email = core::ascii_lower(m.from_email);
  d.to_json = write_address_list_json(m.to);
  d.cc_json = write_address_list_json(m.cc);
  d.bcc_json = write_address_list_json(m.bcc);
  d.reply_to_json = write_address_list_json(m.reply_to);
  d.references_json = write_string_list_json(m.references);
  d.to_text = address_list_text(m.to);
  for (const AttachmentDto& attachment : m.attachments) {
    if (attachment.is_inline) continue;
    if (d.has_attachments) d.attachment_names_cache.push_back(' ');
    d.attachment_names_cache.append(attachment.filename);
    d.has_attachments = true;
  }
  return d;
}

// The arguments are bound in order from `?1`. Only the first row is read, so a query that can
// match several needs an ORDER BY; no row is an empty optional, not an error.
SqliteResult<std::optional<std::string>> find_id(Connection& c, std::string_view sql, auto... args) {
  auto statement = c.prepare_cached(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(args...);
  return core::first_row(*statement, [](core::RowReader& r) { return r.text(0); });
}

// A UID names a message only within its folder and under one UIDVALIDITY, so all three are
// compared; once the server has renumbered a folder, its old rows no longer match.
SqliteResult<std::optional<std::string>> find_by_position(Connection& c, const ParsedMessage& m) {
  return find_id(c, "SELECT id FROM messages WHERE folder_id = ?1 AND uid_validity = ?2 AND imap_uid = ?3",
                 m.folder_id, static_cast<std::int64_t>(m.uid_validity),
                 static_cast<std::int64_t>(m.imap_uid));
}

// A row that a local move left in this folder under a placeholder UID, for the same Message-ID; for a
// message without one, a placeholder without one of the same size, date and subject (a move keeps the
// bytes, so these do not change).
SqliteResult<std::optional<std::string>> find_placeholder(Connection& c, const ParsedMessage& m) {
  // A header of blanks counts as none and takes the comparison by size, date and subject. `IS`
  // lets a missing date match a missing date, which `=` would not. Among several placeholders the
  // UID closest to zero is taken: of -3 and -7, -3.
  if (!m.message_id_hdr || core::is_blank(*m.message_id_hdr)) {
    return find_id(c,
                   "SELECT id FROM messages WHERE folder_id = ?1 AND imap_uid < 0 AND "
                   "(message_id_hdr IS NULL OR trim(message_id_hdr) = '') AND size_bytes = ?2 AND "
                   "sent_at IS ?3 AND subject = ?4 ORDER BY imap_uid DESC LIMIT 1",
                   m.folder_id, m.size_bytes, m.sent_at, m.subject);
  }
  return find_id(c,
                 "SELECT id FROM messages WHERE folder_id = ?1 AND imap_uid < 0 AND message_id_hdr = ?2 "
                 "ORDER BY imap_uid DESC LIMIT 1",
                 m.folder_id, *m.message_id_hdr);
}

// The row's flags as read before the server's values overwrite them, in the columns' own sense:
// `is_unread` 0 means \Seen is set.
struct UserFlags {
  std::int64_t is_unread = 0;
  std::int64_t is_starred = 0;
};

SqliteResult<std::optional<UserFlags>> user_flags(Connection& c, const std::string& id) {
  auto statement = c.prepare_cached("SELECT is_unread, is_starred FROM messages WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(id);
  return core::first_row(*statement, [](core::RowReader& r) {
    return UserFlags{r.integer(0), r.integer(1)};
  });
}

// A flag a change still waiting for the server sets on the row stays as the user left it: the server
// does not have it yet. The others are the server's.
SqliteResult<void> keep_flags_on_their_way(Connection& c, const std::string& id, const UserFlags& flags,
                                           FlagChangesOnTheirWay& on_their_way) {
  if (auto read = on_their_way.bring_up_to_date(c); !read) return read;
  // The two flags are decided apart. If the user left the row read and starred, the server says
  // unread and unstarred, and only a \Seen change waits, the row ends read and unstarred.
  const bool keep_read = on_their_way.sets_seen(id), keep_star = on_their_way.sets_flagged(id);
  if (!keep_read && !keep_star) return {};
  auto statement = c.prepare_cached(
      "UPDATE messages SET is_unread = CASE WHEN ?4 THEN ?2 ELSE is_unread END,"
      " is_starred = CASE WHEN ?5 THEN ?3 ELSE is_starred END WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  return statement->bind_all(id, flags.is_unread, flags.is_starred, keep_read, keep_star).run();
}

// Once the UID is the server's, the row is no placeholder any more, so a second message of the
// folder with the same Message-ID cannot claim it as well.
SqliteResult<void> take_server_position(Connection& c, const std::string& id, const ParsedMessage& m) {
  auto statement = c.prepare_cached("UPDATE messages SET uid_validity = ?2, imap_uid = ?3 WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  return statement
      ->bind_all(id, static_cast<std::int64_t>(m.uid_validity), static_cast<std::int64_t>(m.imap_uid))
      .run();
}

// The row may know more than `m`, so several columns keep what they have. Body, HTML and image
// count change only when `m` brings a body, and `body_fetched` never falls from 1 to 0; a size of
// 0, an empty text of names, a null `modseq` or a null file path keeps the stored value. Sender,
// recipients, subject and flags are overwritten as they come, and `store_row` puts the user's
// waiting flags back afterwards. Thread, Message-ID, pin and the sent and received dates are not
// touched.
SqliteResult<void> update_existing(Connection& c, const std::string& id, const ParsedMessage& m,
                                   const DerivedColumns& d, std::int64_t now) {
  auto statement = c.prepare_cached(
      "UPDATE messages SET modseq = COALESCE(?2, modseq), from_name = ?3, from_email = ?4, to_json = ?5, "
      "to_text = ?6, cc_json = ?7, bcc_json = ?8, reply_to_json = ?9, subject = ?10, snippet = ?11, "
      "body_text = CASE WHEN ?12 = 1 THEN ?13 ELSE body_text END, "
      "body_html_sanitized = CASE WHEN ?12 = 1 THEN ?14 ELSE body_html_sanitized END, "
      "body_fetched = MAX(body_fetched, ?12), "
      "has_attachments = CASE WHEN ?15 = 1 THEN 1 ELSE has_attachments END, "
      "attachment_names_cache = CASE WHEN ?16 != '' THEN ?16 ELSE attachment_names_cache END, "
      "remote_images_count = CASE WHEN ?12 = 1 THEN ?17 ELSE remote_images_count END, "
      "size_bytes = CASE WHEN ?18 > 0 THEN ?18 ELSE size_bytes END, is_unread = ?19, is_starred = ?20, "
      "is_answered = ?21, raw_eml_relpath = COALESCE(?22, raw_eml_relpath), updated_at = ?23 WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  return statement
      ->bind_all(id, m.modseq, m.from_name, d.from_email, d.to_json, d.to_text, d.cc_json, d.bcc_json,
                 d.reply_to_json, m.subject, m.snippet, m.body_fetched, m.body_text, m.body_html_sanitized,
                 d.has_attachments, d.attachment_names_cache, m.remote_images_count, m.size_bytes,
                 m.is_unread, m.is_starred, m.is_answered, m.raw_eml_relpath, now)
      .run();
}

// `is_forwarded` starts as a literal 0 and takes no parameter, so from `is_pinned` on the
// parameter number is one behind the column's place: column 34 is `?33`. `?36` fills both
// `created_at` and `updated_at`. A column added in the middle shifts the numbers and the order in
// `bind_all`.
SqliteResult<void> insert_new(Connection& c, const std::string& id, const std::string& thread_id,
                              const ParsedMessage& m, const DerivedColumns& d, std::int64_t now) {
  auto statement = c.prepare_cached(
      "INSERT INTO messages (id, account_id, folder_id, imap_uid, uid_validity, modseq, message_id_hdr, "
      "thread_id, in_reply_to, references_json, from_name, from_email, to_json, to_text, cc_json, bcc_json, "
      "reply_to_json, subject, snippet, body_text, body_html_sanitized, body_fetched, has_attachments, "
      "attachment_names_cache, remote_images_count, remote_images_allowed, size_bytes, sent_at, received_at, "
      "is_unread, is_starred, is_answered, is_forwarded, is_pinned, kelvo_status, raw_eml_relpath, "
      "created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
      "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, 0, ?33, ?34, ?35, ?36, ?36)");
  if (!statement) return std::unexpected(statement.error());
  return statement
      ->bind_all(id, m.account_id, m.folder_id, static_cast<std::int64_t>(m.imap_uid),
                 static_cast<std::int64_t>(m.uid_validity), m.modseq, m.message_id_hdr, thread_id,
                 m.in_reply_to, d.references_json, m.from_name, d.from_email, d.to_json, d.to_text, d.cc_json,
                 d.bcc_json, d.reply_to_json, m.subject, m.snippet, m.body_text, m.body_html_sanitized,
                 m.body_fetched, d.has_attachments, d.attachment_names_cache, m.remote_images_count,
                 m.remote_images_allowed, m.size_bytes, m.sent_at, m.received_at, m.is_unread, m.is_starred,
                 m.is_answered, m.is_pinned, m.kelvo_status, m.raw_eml_relpath, now)
      .run();
}

SqliteResult<void> replace_attachments(Connection& c, const std::string& message_id,
                                       const std::vector<AttachmentDto>& attachments, std::int64_t now) {
  // The old rows go first and the new ones follow one by one, so the caller should hold a
  // transaction: a failure between the two would otherwise leave the message with only part of its
  // attachments.
  auto remove = c.prepare_cached("DELETE FROM attachments WHERE message_id = ?1");
  if (!remove) return std::unexpected(remove.error());
  if (auto done = remove->bind_all(message_id).run(); !done) return done;
  auto insert = c.prepare_cached(
      "INSERT INTO attachments (id, message_id, part_id, content_id, filename, mime_type, size_bytes, "
      "is_inline, sha256_hex, local_blob_relpath, is_downloaded, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!insert) return std::unexpected(insert.error());
  for (const AttachmentDto& a : attachments) {
    insert->reset();
    const std::string id = a.id.empty() ? core::uuid_v4() : a.id;
    insert->bind_all(id, message_id, a.part_id, a.content_id, a.filename, a.mime_type,
                     static_cast<std::int64_t>(a.size_bytes), a.is_inline, a.sha256_hex, a.local_blob_relpath,
                     a.is_downloaded, now);
    if (auto done = insert->run(); !done) return done;
  }
  return {};
}

// Finds the stored row of the message (by position, else a placeholder of it) or inserts it.
SqliteResult<std::string> store_row(Connection& c, const ParsedMessage& m, const DerivedColumns& d,
                                    std::int64_t now, FlagChangesOnTheirWay& on_their_way) {
  auto existing = find_by_position(c, m);
  if (!existing) return std::unexpected(existing.error());
  // Set only when the row may hold flags the server has not heard of; while it is empty, the
  // server's flags stand.
  std::optional<UserFlags> as_left;
  if (!*existing) {
    auto placeholder = find_placeholder(c, m);
    if (!placeholder) return std::unexpected(placeholder.error());
    if (*placeholder) {
      // The row the user moved here: what the user did to it since may not have reached the server.
      auto flags = user_flags(c, **placeholder);
      if (!flags) return std::unexpected(flags.error());
      as_left = *flags;
      if (auto moved = take_server_position(c, **placeholder, m); !moved)
        return std::unexpected(moved.error());
      existing = std::move(placeholder);
    }
  }
  // Stored again at its position (a pass begun anew after the program ended in the middle of it): a flag a
  // change still on its way sets stays as the user left it, as on a placeholder.
  if (*existing && !as_left) {
    if (auto read = on_their_way.bring_up_to_date(c); !read) return std::unexpected(read.error());
    if (on_their_way.sets_seen(**existing) || on_their_way.sets_flagged(**existing)) {
      auto flags = user_flags(c, **existing);
      if (!flags) return std::unexpected(flags.error());
      as_left = *flags;
    }
  }
  if (*existing) {
    // The order matters: this writes the server's flags over the row, and the call after it puts
    // back those that wait, from the copy taken above.
    if (auto done = update_existing(c, **existing, m, d, now); !done) return std::unexpected(done.error());
    if (as_left) {
      if (auto kept = keep_flags_on_their_way(c, **existing, *as_left, on_their_way); !kept)
        return std::unexpected(kept.error());
    }
    return **existing;
  }
  // An id given with the message is used as it is. A UUID of version 7 begins with its time of
  // creation, so new ids sort roughly in the order made.
  const std::string id = m.id.value_or(core::uuid_v7());
  const std::string thread_id =
      resolve_thread_id(c, m.account_id, m.message_id_hdr, m.in_reply_to, m.references, m.subject);
  if (auto done = insert_new(c, id, thread_id, m, d, now); !done) return std::unexpected(done.error());
  // Comes after the insert, since it updates the new row and makes the journal name its id.
  if (auto kept = on_their_way.take_over_row_gone(c, id, m); !kept) return std::unexpected(kept.error());
  return id;
}

// The journal's version: its last change ever written (its sequence never gives a number twice) and how
// many messages its changes hold. A change written moves the first, a message forgotten alone the second.
constexpr std::string_view kJournalVersionSql =
    "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'journal_changes'), 0),"
    " (SELECT count(*) FROM journal_messages)";

// The messages of the journal's flag changes, each with whether its change sets \Seen, \Flagged, and,
// for a message whose row is gone (its folder made anew on the server, the pass took its rows away), its
// folder and Message-ID, by which the pass that stores it again knows it; in the order made.
constexpr std::string_view kFlagChangesSql =
    "SELECT m.row_id, instr(c.target, '\\Seen') > 0, instr(c.target, '\\Flagged') > 0, c.target,"
    " NOT EXISTS (SELECT 1 FROM messages r WHERE r.id = m.row_id), COALESCE(c.folder_id, ''),"
    " m.message_id_hdr FROM journal_changes c JOIN journal_messages m ON m.change_seq = c.seq"
    " WHERE c.kind = ?1 ORDER BY c.seq, m.position";

// One row of `kFlagChangesSql`. `seen` and `flagged` tell which flags the change is about, not
// their new value; that is in the first character of `item`, where `+` sets them and anything else
// takes them away.
struct FlagChange {
  std::string row_id;
  bool seen = false, flagged = false;
  std::string item;
  bool row_gone = false;
  std::string folder_id, message_id_hdr;
};

FlagChange read_flag_change(core::RowReader& row) {
  return {row.text(0),         row.integer(1) != 0, row.integer(2) != 0, row.text(3),
          row.integer(4) != 0, row.text(5),         row.text(6)};
}

// The NUL between the parts keeps different pairs apart: without it, folder `a` with header `bc`
// and folder `ab` with header `c` would share one key.
std::string folder_key(std::string_view folder_id, std::string_view message_id_hdr) {
  std::string key(folder_id);
  key += '\0';
  key += message_id_hdr;
  return key;
}

}  // namespace

// Compares the journal's version once per transaction and reads the changes only when it has
// moved. From version (41, 7), a new change on one message gives (42, 8) and a message forgotten
// alone gives (41, 6); either differs, so the sets are built anew. An unmoved version keeps the
// sets from an earlier transaction.
SqliteResult<void> FlagChangesOnTheirWay::bring_up_to_date(Connection& c) {
  if (checked_) return {};
  auto versioned = c.prepare_cached(kJournalVersionSql);
  if (!versioned) return std::unexpected(versioned.error());
  auto version = core::first_row(*versioned, [](core::RowReader& row) {
    return Version{row.integer(0), row.integer(1)};
  });
  if (!version) return std::unexpected(version.error());
  checked_ = true;
  const Version now = version->value_or(Version{});
  if (read_at_ == now) return {};
  auto statement = c.prepare_cached(kFlagChangesSql);
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(kWaitingFlags);
  auto changes = core::collect_rows(*statement, read_flag_change);
  if (!changes) return std::unexpected(changes.error());
  seen_.clear();
  flagged_.clear();
  row_gone_.clear();
  for (const FlagChange& change : *changes) {
    if (change.seen) seen_.insert(change.row_id);
    if (change.flagged) flagged_.insert(change.row_id);
    // A row that still exists is found by its id in the two sets. One that is gone can be known
    // again only by folder and Message-ID, so without a header it is left out.
    if (!change.row_gone || change.message_id_hdr.empty()) continue;
    // The later change of a flag tells what the user left.
    RowGone& gone = row_gone_[folder_key(change.folder_id, change.message_id_hdr)];
    if (std::ranges::find(gone.rows, change.row_id) == gone.rows.end()) gone.rows.push_back(change.row_id);
    const bool set = change.item.starts_with('+');
    // `unread` is the reverse of \Seen: adding \Seen gives false, removing it true. A flag that no
    // change names stays empty, and the server's value is then kept.
    if (change.seen) gone.unread = !set;
    if (change.flagged) gone.starred = set;
  }
  // Written last, so that a read that failed is not taken for an up-to-date one.
  read_at_ = now;
  return {};
}

// Gives a message stored again under a new id what the user had done to its former row. A message
// without a Message-ID, or one whose key is not among the gone rows, passes through unchanged.
SqliteResult<void> FlagChangesOnTheirWay::take_over_row_gone(Connection& c, const std::string& id,
                                                             const ParsedMessage& m) {
  if (!m.message_id_hdr || m.message_id_hdr->empty()) return {};
  if (auto read = bring_up_to_date(c); !read) return read;
  const auto gone = row_gone_.find(folder_key(m.folder_id, *m.message_id_hdr));
  if (gone == row_gone_.end()) return {};
  auto flags = c.prepare_cached(
      "UPDATE messages SET is_unread = COALESCE(?2, is_unread), is_starred = COALESCE(?3, is_starred)"
      " WHERE id = ?1");
  if (!flags) return std::unexpected(flags.error());
  // An empty optional is bound as NULL, and COALESCE then keeps the server's flag: with `unread`
  // false and `starred` empty, the row becomes read and its star stays as inserted.
  std::optional<std::int64_t> unread, starred;
  if (gone->second.unread) unread = *gone->second.unread ? 1 : 0;
  if (gone->second.starred) starred = *gone->second.starred ? 1 : 0;
  if (auto kept = flags->bind_all(id, unread, starred).run(); !kept) return kept;
  // Every change of the message names the row that stands for it now: a change taken back, or a later one
  // made on it, finds it.
  auto renamed = c.prepare_cached("UPDATE journal_messages SET row_id = ?2 WHERE row_id = ?1");
  if (!renamed) return std::unexpected(renamed.error());
  for (const std::string& row : gone->second.rows) {
    renamed->reset();
    if (auto done = renamed->bind_all(row, id).run(); !done) return done;
  }
  // Erased so that a second copy with the same Message-ID does not take the changes over as well.
  row_gone_.erase(gone);
  // Renaming moves neither the last sequence number nor the count, so the version alone would not
  // show it. Forgetting `read_at_` makes the next comparison read the changes again, under the new
  // ids.
  read_at_.reset();
  return {};
}

// Expects the connection lock to be held and opens no transaction of its own, so the caller's
// transaction is what binds the row and its attachments together.
StoreResult<std::string> upsert_synced_message_locked(Connection& connection, const ParsedMessage& message,
                                                      FlagChangesOnTheirWay& on_their_way) {
  const std::int64_t now = core::now_unix();
  const DerivedColumns derived = derive_columns(message);
  auto id = store_row(connection, message, derived, now, on_their_way);
  if (!id) return store_failure(id.error());
  // An empty list is not taken to mean that there are no attachments: the stored rows stay, as
  // `has_attachments` does in `update_existing`.
  if (!message.attachments.empty()) {
    if (auto done = replace_attachments(connection, *id, message.attachments, now); !done) {
      return store_failure(done.error());
    }
  }
  return *id;
}

StoreResult<std::string> upsert_synced_message_locked(Connection& connection, const ParsedMessage& message) {
  FlagChangesOnTheirWay on_their_way;
  return upsert_synced_message_locked(connection, message, on_their_way);
}

// One transaction for the batch, answering one id per message in the order given. A message given
// twice at the same position finds the row of its first copy, so both places hold the same id.
StoreResult<std::vector<std::string>> upsert_synced_messages(const MailDb& db,
                                                             std::span<const ParsedMessage> messages,
                                                             FlagChangesOnTheirWay& on_their_way) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::vector<std::string>> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    // The journal may have changed while the lock was free, so its version must be compared once
    // more; the messages of this batch then share that one comparison.
    on_their_way.new_transaction();
    std::vector<std::string> ids;
    ids.reserve(messages.size());
    for (const ParsedMessage& message : messages) {
      auto id = upsert_synced_message_locked(c, message, on_their_way);
      if (!id) return std::unexpected(std::move(id.error()));
      ids.push_back(std::move(*id));
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return ids;
  });
}

StoreResult<std::vector<std::string>> upsert_synced_messages(const MailDb& db,
                                                             std::span<const ParsedMessage> messages) {
  FlagChangesOnTheirWay on_their_way;
  return upsert_synced_messages(db, messages, on_their_way);
}

// `imap_uid > 0` leaves placeholders out, as they have no UID the server knows. When more rows
// match than `limit`, the random order lets each call choose others, so records that cannot be
// replaced do not hold up the rest.
StoreResult<std::vector<std::uint32_t>> uids_kept_as_received(const MailDb& db, std::string_view folder_id,
                                                              std::uint32_t uid_validity, std::size_t limit) {
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(
        c,
        "SELECT imap_uid FROM messages WHERE folder_id = ?1 AND uid_validity = ?2 AND imap_uid > 0"
        " AND body_fetched = 0 ORDER BY random() LIMIT ?3",
        [](core::RowReader& row) { return static_cast<std::uint32_t>(row.integer(0)); }, folder_id,
        static_cast<std::int64_t>(uid_validity), static_cast<std::int64_t>(limit));
  });
}

namespace {

// Every column the whole message gives, as an insert would write them, over the row of its record kept
// as received; the row keeps its id, server position, creation time and what only the store knows (pin,
// remote image permission, hand-off state, forwarded mark). Its thread is resolved as a new message's
// would be: a record made without headers had a thread of its own.
SqliteResult<void> replace_whole_row(Connection& c, const std::string& id, const ParsedMessage& m,
                                     const DerivedColumns& d, std::int64_t now) {
  const std::string thread_id =
      resolve_thread_id(c, m.account_id, m.message_id_hdr, m.in_reply_to, m.references, m.subject);
  // Unlike `update_existing`, these values are written without regard to the old ones, so a null
  // or empty field erases what was stored; `m` must be the whole message. `body_fetched` comes
  // from it too: at 0, the row would still count as kept as received.
  auto statement = c.prepare_cached(
      "UPDATE messages SET modseq = ?2, message_id_hdr = ?3, thread_id = ?4, in_reply_to = ?5, "
      "references_json = ?6, from_name = ?7, from_email = ?8, to_json = ?9, to_text = ?10, cc_json = ?11, "
      "bcc_json = ?12, reply_to_json = ?13, subject = ?14, snippet = ?15, body_text = ?16, "
      "body_html_sanitized = ?17, body_fetched = ?18, has_attachments = ?19, attachment_names_cache = ?20, "
      "remote_images_count = ?21, size_bytes = ?22, sent_at = ?23, received_at = ?24, is_unread = ?25, "
      "is_starred = ?26, is_answered = ?27, raw_eml_relpath = ?28, updated_at = ?29 WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  return statement
      ->bind_all(id, m.modseq, m.message_id_hdr, thread_id, m.in_reply_to, d.references_json, m.from_name,
                 d.from_email, d.to_json, d.to_text, d.cc_json, d.bcc_json, d.reply_to_json, m.subject,
                 m.snippet, m.body_text, m.body_html_sanitized, m.body_fetched, d.has_attachments,
                 d.attachment_names_cache, m.remote_images_count, m.size_bytes, m.sent_at, m.received_at,
                 m.is_unread, m.is_starred, m.is_answered, m.raw_eml_relpath, now)
      .run();
}

}  // namespace

// Answers false, with nothing written, when the position holds no kept record: the row is gone,
// has moved or is already whole. The message is taken by value because its flags are replaced
// below.
StoreResult<bool> replace_kept_as_received(const MailDb& db, ParsedMessage message) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    struct Kept {
      std::string id;
      bool unread, starred, answered;
    };
    auto kept = query_row(
        c,
        "SELECT id, is_unread, is_starred, is_answered FROM messages WHERE folder_id = ?1"
        " AND uid_validity = ?2 AND imap_uid = ?3 AND body_fetched = 0",
        [](core::RowReader& row) {
          return Kept{row.text(0), row.integer(1) != 0, row.integer(2) != 0, row.integer(3) != 0};
        },
        message.folder_id, static_cast<std::int64_t>(message.uid_validity),
        static_cast<std::int64_t>(message.imap_uid));
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!*kept) return false;
    // The row's flags win over those read with the message, so a flag the user changed meanwhile
    // survives and the journal need not be asked.
    message.is_unread = (*kept)->unread;
    message.is_starred = (*kept)->starred;
    message.is_answered = (*kept)->answered;
    const std::int64_t now = core::now_unix();
    if (auto done = replace_whole_row(c, (*kept)->id, message, derive_columns(message), now); !done)
      return store_failure(done.error());
    // Called for an empty list too, unlike in the upsert: the message is whole now, so attachment
    // rows it does not list must go.
    if (auto done = replace_attachments(c, (*kept)->id, message.attachments, now); !done)
      return store_failure(done.error());
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return true;
  });
}

StoreResult<std::vector<std::string>> folders_holding_kept_records(const MailDb& db,
                                                                   std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) {
    // Folder by folder, so that each asks the index of kept records, which holds only them.
    return query_rows(
        c,
        "SELECT id FROM folders WHERE account_id = ?1 AND EXISTS (SELECT 1 FROM messages"
        " WHERE messages.folder_id = folders.id AND imap_uid > 0 AND body_fetched = 0)",
        [](core::RowReader& row) { return row.text(0); }, account_id);
  });
}

// `below` itself is excluded. With whole messages at UIDs 10 and 14 and a kept record at 17, a
// `below` of 20 gives 14, 14 gives 10, and 10 gives none.
StoreResult<std::optional<std::uint32_t>> newest_whole_uid_below(const MailDb& db, std::string_view folder_id,
                                                                 std::uint32_t uid_validity,
                                                                 std::uint32_t below) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c,
        "SELECT imap_uid FROM messages WHERE folder_id = ?1 AND uid_validity = ?2 AND imap_uid > 0"
        " AND imap_uid < ?3 AND body_fetched = 1 ORDER BY imap_uid DESC LIMIT 1",
        [](core::RowReader& row) { return static_cast<std::uint32_t>(row.integer(0)); }, folder_id,
        static_cast<std::int64_t>(uid_validity), static_cast<std::int64_t>(below));
  });
}

// An unsigned UID widened to 64 bits is never negative, so a placeholder cannot be answered here.
StoreResult<std::optional<std::string>> message_id_at(const MailDb& db, std::string_view folder_id,
                                                      std::uint32_t uid_validity, std::uint32_t uid) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c, "SELECT id FROM messages WHERE folder_id = ?1 AND uid_validity = ?2 AND imap_uid = ?3",
        [](core::RowReader& row) { return row.text(0); }, folder_id, static_cast<std::int64_t>(uid_validity),
        static_cast<std::int64_t>(uid));
  });
}

StoreResult<std::string> upsert_synced_message(const MailDb& db, const ParsedMessage& message,
                                               FlagChangesOnTheirWay& on_their_way) {
  auto ids = upsert_synced_messages(db, std::span(&message, 1), on_their_way);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // A batch that succeeded holds one id per message, so with one message `front()` has an element
  // to give.
  return std::move(ids->front());
}

StoreResult<std::string> upsert_synced_message(const MailDb& db, const ParsedMessage& message) {
  FlagChangesOnTheirWay on_their_way;
  return upsert_synced_message(db, message, on_their_way);
}

}  // namespace zx::mail
