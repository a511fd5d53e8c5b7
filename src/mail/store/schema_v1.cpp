/*
 * Holds the SQL that builds the SQLite mail database and brings files made earlier up to the same
 * shape; nothing here runs it, the three functions only hand out constant text and a constant
 * table. The order of use matters: the base batch makes the tables, the later batch puts indexes
 * on them and adds three more tables, and the column list then extends tables from both. Since IF
 * NOT EXISTS looks only at an object's name, editing a CREATE statement changes new files alone. A
 * change that files already in use must get has to come as a new object or as an added column.
 */
#include "mail/store/schema_v1.hpp"

namespace zx::mail {

namespace {

// messages_fts keeps only the search index and reads the text back from messages by rowid, so the
// triggers must keep the two in step. A 'delete' row has to carry the very values that were
// indexed, hence the old.* lists; the update trigger removes the old words before it adds the new
// ones. It fires only for the six indexed columns, so marking a message read leaves the index
// alone. INSERT OR REPLACE skips the delete trigger unless recursive_triggers is on, and VACUUM
// may renumber these rowids, as the primary key is TEXT: either one calls for a rebuild of the
// index.
constexpr std::string_view kSchemaV1Sql = R"sql(
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  auth_mode TEXT NOT NULL CHECK (auth_mode IN ('password', 'oauth2_google', 'oauth2_microsoft')),
  username TEXT NOT NULL,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL CHECK (imap_port BETWEEN 1 AND 65535),
  imap_security TEXT NOT NULL CHECK (imap_security IN ('implicit_tls', 'starttls')),
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL CHECK (smtp_port BETWEEN 1 AND 65535),
  smtp_security TEXT NOT NULL CHECK (smtp_security IN ('implicit_tls', 'starttls')),
  badge_color TEXT NOT NULL DEFAULT '#123A63',
  default_signature_id TEXT,
  sync_window_days INTEGER NOT NULL DEFAULT 90 CHECK (sync_window_days BETWEEN 7 AND 3650),
  auto_save_sent_by_server INTEGER NOT NULL DEFAULT 0 CHECK (auto_save_sent_by_server IN (0, 1)),
  sync_status TEXT NOT NULL DEFAULT 'idle'
    CHECK (sync_status IN ('idle', 'connected', 'syncing', 'offline', 'reauth_required', 'error')),
  last_error_fr TEXT,
  last_sync_at INTEGER,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_enabled INTEGER NOT NULL DEFAULT 1 CHECK (is_enabled IN (0, 1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  remote_name TEXT NOT NULL,
  display_name TEXT NOT NULL,
  delimiter TEXT NOT NULL DEFAULT '/',
  special_use TEXT NOT NULL DEFAULT 'custom'
    CHECK (special_use IN ('inbox', 'sent', 'drafts', 'trash', 'junk', 'archive', 'custom')),
  attributes_json TEXT NOT NULL DEFAULT '[]',
  unread_count INTEGER NOT NULL DEFAULT 0,
  total_count INTEGER NOT NULL DEFAULT 0,
  is_subscribed INTEGER NOT NULL DEFAULT 1 CHECK (is_subscribed IN (0, 1)),
  sort_order INTEGER NOT NULL DEFAULT 100,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (account_id, remote_name)
);
CREATE INDEX IF NOT EXISTS idx_folders_account_special ON folders(account_id, special_use, sort_order);

CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  imap_uid INTEGER NOT NULL,
  uid_validity INTEGER NOT NULL,
  modseq INTEGER,
  message_id_hdr TEXT,
  thread_id TEXT NOT NULL,
  in_reply_to TEXT,
  references_json TEXT NOT NULL DEFAULT '[]',
  from_name TEXT NOT NULL DEFAULT '',
  from_email TEXT NOT NULL DEFAULT '',
  to_json TEXT NOT NULL DEFAULT '[]',
  to_text TEXT NOT NULL DEFAULT '',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  reply_to_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  snippet TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  body_html_sanitized TEXT,
  body_fetched INTEGER NOT NULL DEFAULT 0 CHECK (body_fetched IN (0, 1)),
  has_attachments INTEGER NOT NULL DEFAULT 0 CHECK (has_attachments IN (0, 1)),
  attachment_names_cache TEXT NOT NULL DEFAULT '',
  remote_images_count INTEGER NOT NULL DEFAULT 0,
  remote_images_allowed INTEGER NOT NULL DEFAULT 0 CHECK (remote_images_allowed IN (0, 1)),
  size_bytes INTEGER NOT NULL DEFAULT 0,
  sent_at INTEGER,
  received_at INTEGER NOT NULL,
  is_unread INTEGER NOT NULL DEFAULT 1 CHECK (is_unread IN (0, 1)),
  is_starred INTEGER NOT NULL DEFAULT 0 CHECK (is_starred IN (0, 1)),
  is_answered INTEGER NOT NULL DEFAULT 0 CHECK (is_answered IN (0, 1)),
  is_forwarded INTEGER NOT NULL DEFAULT 0 CHECK (is_forwarded IN (0, 1)),
  is_pinned INTEGER NOT NULL DEFAULT 0 CHECK (is_pinned IN (0, 1)),
  kelvo_status TEXT NOT NULL DEFAULT 'none' CHECK (kelvo_status IN ('none', 'queued', 'classified', 'error')),
  kelvo_document_id TEXT,
  labels_json TEXT NOT NULL DEFAULT '[]',
  raw_eml_relpath TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (folder_id, uid_validity, imap_uid)
);
CREATE INDEX IF NOT EXISTS idx_messages_folder_date ON messages(folder_id, received_at DESC, id);
CREATE INDEX IF NOT EXISTS idx_messages_account_date ON messages(account_id, received_at DESC);
CREATE INDEX IF NOT EXISTS idx_messages_unread_inbox ON messages(is_unread, folder_id, received_at DESC);
CREATE INDEX IF NOT EXISTS idx_messages_starred ON messages(is_starred, received_at DESC) WHERE is_starred = 1;
CREATE INDEX IF NOT EXISTS idx_messages_thread ON messages(thread_id, received_at ASC);
CREATE INDEX IF NOT EXISTS idx_messages_msgid ON messages(message_id_hdr) WHERE message_id_hdr IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_messages_retention ON messages(received_at) WHERE is_pinned = 0;
-- For speed only: the message list pages walk these in list order (received_at DESC, id DESC), so a
-- page reads its own rows, not every row of the view, and an offset skips index entries only. The
-- folder in them decides a role view without reading the row.
CREATE INDEX IF NOT EXISTS idx_messages_date ON messages(received_at DESC, id DESC, folder_id);
CREATE INDEX IF NOT EXISTS idx_messages_folder_order ON messages(folder_id, received_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_messages_unread_order ON messages(is_unread, received_at DESC, id DESC, folder_id);
-- Also for speed: storing a synced message looks for a placeholder row of it (a local move waiting
-- for its server UID), and without this the planner walks the whole folder for each message; the
-- account list counts starred messages per account from the index alone. Both partial, so small.
CREATE INDEX IF NOT EXISTS idx_messages_placeholder ON messages(folder_id, message_id_hdr, imap_uid) WHERE imap_uid < 0;
CREATE INDEX IF NOT EXISTS idx_messages_account_starred ON messages(account_id, is_starred) WHERE is_starred = 1;

CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  subject, from_name, from_email, to_text, body_text, attachment_names_cache,
  content = 'messages',
  content_rowid = 'rowid',
  tokenize = "unicode61 remove_diacritics 2 tokenchars '-_@.'",
  prefix = '1 2'
);
CREATE TRIGGER IF NOT EXISTS trg_messages_fts_ai AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts(rowid, subject, from_name, from_email, to_text, body_text, attachment_names_cache)
  VALUES (new.rowid, new.subject, new.from_name, new.from_email, new.to_text, new.body_text,
          new.attachment_names_cache);
END;
CREATE TRIGGER IF NOT EXISTS trg_messages_fts_ad AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, subject, from_name, from_email, to_text, body_text,
                           attachment_names_cache)
  VALUES ('delete', old.rowid, old.subject, old.from_name, old.from_email, old.to_text, old.body_text,
          old.attachment_names_cache);
END;
CREATE TRIGGER IF NOT EXISTS trg_messages_fts_au
AFTER UPDATE OF subject, from_name, from_email, to_text, body_text, attachment_names_cache ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, subject, from_name, from_email, to_text, body_text,
                           attachment_names_cache)
  VALUES ('delete', old.rowid, old.subject, old.from_name, old.from_email, old.to_text, old.body_text,
          old.attachment_names_cache);
  INSERT INTO messages_fts(rowid, subject, from_name, from_email, to_text, body_text, attachment_names_cache)
  VALUES (new.rowid, new.subject, new.from_name, new.from_email, new.to_text, new.body_text,
          new.attachment_names_cache);
END;

CREATE TABLE IF NOT EXISTS attachments (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  part_id TEXT NOT NULL,
  content_id TEXT,
  filename TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  is_inline INTEGER NOT NULL DEFAULT 0 CHECK (is_inline IN (0, 1)),
  sha256_hex TEXT,
  local_blob_relpath TEXT,
  is_downloaded INTEGER NOT NULL DEFAULT 0 CHECK (is_downloaded IN (0, 1)),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_attachments_message ON attachments(message_id);
CREATE INDEX IF NOT EXISTS idx_attachments_cid ON attachments(message_id, content_id) WHERE content_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS signatures (
  id TEXT PRIMARY KEY,
  account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  body_html TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  is_default_new INTEGER NOT NULL DEFAULT 0 CHECK (is_default_new IN (0, 1)),
  is_default_reply INTEGER NOT NULL DEFAULT 0 CHECK (is_default_reply IN (0, 1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_signatures_account ON signatures(account_id);

CREATE TABLE IF NOT EXISTS drafts (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  remote_imap_uid INTEGER,
  remote_uid_validity INTEGER,
  reply_to_message_id TEXT REFERENCES messages(id) ON DELETE SET NULL,
  compose_mode TEXT NOT NULL DEFAULT 'new' CHECK (compose_mode IN ('new', 'reply', 'reply_all', 'forward')),
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  body_html TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  attachments_json TEXT NOT NULL DEFAULT '[]',
  signature_id TEXT REFERENCES signatures(id) ON DELETE SET NULL,
  is_dirty_remote INTEGER NOT NULL DEFAULT 1 CHECK (is_dirty_remote IN (0, 1)),
  auto_saved_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_drafts_account_updated ON drafts(account_id, updated_at DESC);

CREATE TABLE IF NOT EXISTS outbox (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  draft_id TEXT,
  message_id_hdr TEXT NOT NULL,
  to_json TEXT NOT NULL,
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL,
  body_html TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT,
  references_json TEXT NOT NULL DEFAULT '[]',
  attachments_json TEXT NOT NULL DEFAULT '[]',
  raw_rfc5322_relpath TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending'
    CHECK (status IN ('undo_wait', 'pending', 'sending', 'sent', 'failed', 'cancelled')),
  attempts INTEGER NOT NULL DEFAULT 0,
  max_attempts INTEGER NOT NULL DEFAULT 5,
  next_retry_at INTEGER NOT NULL,
  last_error_fr TEXT,
  appended_to_sent INTEGER NOT NULL DEFAULT 0 CHECK (appended_to_sent IN (0, 1)),
  sent_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_dispatch ON outbox(status, next_retry_at ASC);

CREATE TABLE IF NOT EXISTS contacts (
  id TEXT PRIMARY KEY,
  account_id TEXT REFERENCES accounts(id) ON DELETE SET NULL,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  company TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'manual'
    CHECK (source IN ('manual', 'auto_sent', 'auto_received', 'import_vcard', 'import_csv')),
  send_count INTEGER NOT NULL DEFAULT 0,
  last_contacted_at INTEGER,
  is_vip INTEGER NOT NULL DEFAULT 0 CHECK (is_vip IN (0, 1)),
  allow_remote_images INTEGER NOT NULL DEFAULT 0 CHECK (allow_remote_images IN (0, 1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_contacts_rank ON contacts(send_count DESC, last_contacted_at DESC);

CREATE TABLE IF NOT EXISTS rules (
  id TEXT PRIMARY KEY,
  account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  priority INTEGER NOT NULL DEFAULT 100,
  is_enabled INTEGER NOT NULL DEFAULT 1 CHECK (is_enabled IN (0, 1)),
  match_mode TEXT NOT NULL DEFAULT 'all' CHECK (match_mode IN ('all', 'any')),
  conditions_json TEXT NOT NULL,
  actions_json TEXT NOT NULL,
  stop_processing INTEGER NOT NULL DEFAULT 1 CHECK (stop_processing IN (0, 1)),
  hit_count INTEGER NOT NULL DEFAULT 0,
  last_hit_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rules_exec ON rules(is_enabled, priority ASC);

CREATE TABLE IF NOT EXISTS sync_cursors (
  folder_id TEXT PRIMARY KEY REFERENCES folders(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  uid_validity INTEGER NOT NULL DEFAULT 0,
  last_uid INTEGER NOT NULL DEFAULT 0,
  highest_modseq INTEGER NOT NULL DEFAULT 0,
  oldest_synced_uid INTEGER,
  oldest_synced_at INTEGER,
  full_history_synced INTEGER NOT NULL DEFAULT 0 CHECK (full_history_synced IN (0, 1)),
  last_sync_started_at INTEGER,
  last_sync_finished_at INTEGER,
  consecutive_errors INTEGER NOT NULL DEFAULT 0,
  last_error_fr TEXT
);
)sql";

// Made at every opening when missing, not by the batch above: files of version 1 were in use before
// they existed, and a new version in the migration list would make the builds before it refuse the
// file as too new. The file keeps version 1 and every build reads it as before; one that does not know
// an index still keeps it up to date.
constexpr std::string_view kLaterIndexesSql = R"sql(
-- The messages kept as received (partial, so it holds only those): every folder pass asks for its
-- folder's again, and the synchronisation looks every few minutes whether any folder holds some;
-- without it, each of them reads every message of the folder or account.
CREATE INDEX IF NOT EXISTS idx_messages_kept ON messages(folder_id, uid_validity, imap_uid)
  WHERE body_fetched = 0 AND imap_uid > 0;

-- The sent messages lacking their copy (sent_copies_missing.hpp), partial so that it holds only them:
-- the outbox counts them in it and reads them a page at a time, newest first, without reading every
-- sent message the table keeps with its body. Its condition is the queries' own, word for word, or
-- SQLite does not use it; its first two columns make SQLite take it rather than the status index.
CREATE INDEX IF NOT EXISTS idx_outbox_copy_missing
  ON outbox(status, appended_to_sent, created_at DESC, id DESC)
  WHERE status = 'sent' AND appended_to_sent = 0 AND COALESCE(last_error_fr, '') <> '';

-- A filing rule's moves whose connections kept going (rule_moves_waiting.hpp). A file that cannot get
-- it keeps telling such a move as refused, as builds before it did.
CREATE TABLE IF NOT EXISTS rule_moves_waiting (
  folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL,
  uid_validity INTEGER NOT NULL,
  imap_uid INTEGER NOT NULL,
  message_id TEXT NOT NULL,
  target_folder_id TEXT NOT NULL,
  first_lost_at INTEGER NOT NULL,
  tries INTEGER NOT NULL,
  next_try_at INTEGER,
  given_up_fr TEXT,
  PRIMARY KEY (folder_id, uid_validity, imap_uid)
);

-- What the user changed that the account's server had not been told yet, as the builds before kept it:
-- what one wrote there is carried over into the journal at the opening (journal/older_journal.hpp).
CREATE TABLE IF NOT EXISTS server_changes_waiting (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  target TEXT NOT NULL DEFAULT '',
  uids TEXT NOT NULL DEFAULT '',
  message_ids TEXT NOT NULL DEFAULT '',
  made_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_server_changes_waiting_account ON server_changes_waiting(account_id, seq);

-- The changes the server refused or could no longer be sent (server_changes_not_made.hpp), told on
-- the account until the user synchronises it by hand.
CREATE TABLE IF NOT EXISTS server_changes_not_made (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  text_fr TEXT NOT NULL,
  made_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_server_changes_not_made_account ON server_changes_not_made(account_id, seq);
)sql";

// A draft answering a message keeps the thread headers it will be sent with, so that a draft reopened
// still carries them; a draft that does not answer one keeps none.
constexpr LaterColumn kLaterColumns[] = {
    {"drafts", "in_reply_to", "TEXT"},
    {"drafts", "references_json", "TEXT NOT NULL DEFAULT '[]'"},
    // A waiting change is sent only to the messages it was made on: by UID while the folder keeps the
    // UIDVALIDITY they were read under (0: none known, the messages were placeholders).
    {"server_changes_waiting", "uid_validity", "INTEGER NOT NULL DEFAULT 0"},
    // 1 once the server could not be told it (out of reach, the password refused, the program ended):
    // what the account counts as waiting, so that a change on its way is not shown as one.
    {"server_changes_waiting", "held", "INTEGER NOT NULL DEFAULT 0"},
    // The messages' Message-ID headers, written with the change: a message whose row a permanent
    // deletion removed, or whose folder was made anew, is found again by it. '' in a row written before.
    {"server_changes_waiting", "message_id_hdrs", "TEXT NOT NULL DEFAULT ''"},
    // 1 once a move was sent: its answer lost, the server may have made it, and it is looked for on the
    // server before it is sent again. A move written by a build that did not note it may have been sent
    // before that build ended: it is looked for too.
    {"server_changes_waiting", "move_sent", "INTEGER NOT NULL DEFAULT 0",
     "UPDATE server_changes_waiting SET move_sent = 1"
     " WHERE kind IN ('move', 'archive', 'trash', 'junk', 'inbox')"},
    // Why the change still waits, told on the account once it has waited through a round of tries on an
    // outcome not known (a folder that will not open); NULL while nothing is told. Goes with the change.
    {"server_changes_waiting", "waiting_fr", "TEXT"},
    // The mark of a move sent is its messages' own: a change whose messages were sent on several tries was
    // sent against several marks. Those written with their change's keep it.
    {"journal_messages", "target_uid_next", "INTEGER NOT NULL DEFAULT 0",
     "UPDATE journal_messages SET target_uid_next = COALESCE((SELECT c.target_uid_next FROM journal_changes c"
     " WHERE c.seq = journal_messages.change_seq), 0)"},
};

}  // namespace

// The batch holds many statements and has to be run by something that goes through them all:
// sqlite3_prepare_v2 compiles just the first one. Cutting the text at semicolons does not work
// either, because the trigger bodies contain some. It opens no transaction of its own, so a
// failure halfway keeps the objects already made unless the caller wraps the run in one. SQLite
// must have FTS5 built in for messages_fts. The ON DELETE actions work only on a connection with
// foreign_keys on: deleting an account then removes its folders, messages and attachments, while
// its contacts stay with a NULL account_id.
std::string_view schema_v1_sql() {
  // Code that writes these tables has to respect what they refuse. A message is unique by folder,
  // uid_validity and imap_uid: UID 12 may appear again under a new UIDVALIDITY, but two
  // placeholder rows of one folder and UIDVALIDITY need different negative UIDs. Status and mode
  // columns take only the words in their CHECK, so a new state in the C++ code fails on existing
  // files until their table is rebuilt. sync_window_days accepts 7 to 3650 and refuses 6.
  // accounts.default_signature_id and outbox.draft_id carry no REFERENCES, so they may name a row
  // that is gone, and readers must expect that.
  return kSchemaV1Sql;
}

// Must run after the base batch, since CREATE INDEX fails when its table does not exist, and
// before the later columns, some of which extend server_changes_waiting, a table made here.
// Despite the function's name the text also creates tables. Once all the objects exist, a run only
// checks names, which keeps it cheap enough to repeat. An index whose columns or condition change
// needs a new name or a DROP first, or files that have the old one keep it. Each statement here
// also has to work on a file whose tables already hold rows: a UNIQUE index, for example, would
// fail on existing duplicates.
std::string_view schema_v1_later_indexes_sql() {
  // The partial indexes decide by their conditions which rows they hold. idx_messages_kept takes a
  // row with body_fetched 0 and imap_uid 40, but not a placeholder with imap_uid -3, nor any row
  // once its body is fetched. idx_outbox_copy_missing treats a NULL last_error_fr like an empty
  // one through COALESCE, so a sent row with no error text stays out. In rule_moves_waiting the
  // primary key allows one waiting move per message UID in a folder; the rows go with their source
  // folder, but target_folder_id has no REFERENCES and may outlive the folder it names.
  return kLaterIndexesSql;
}

// The caller has to look for each column before adding it, because SQLite's ALTER TABLE ADD COLUMN
// has no IF NOT EXISTS and fails on a name already there. New files need this list as well: the
// CREATE TABLE texts do not name these columns, so drafts gets in_reply_to from here even in a
// fresh database. A NOT NULL column must come with a non-null DEFAULT, or SQLite refuses to add
// it; the columns that may be NULL need none. The last entry's update reads journal_changes and
// writes journal_messages, which neither batch creates, so both tables have to exist before it is
// applied.
std::span<const LaterColumn> schema_v1_later_columns() {
  // Existing rows first take the column's DEFAULT, then the entry's update corrects them. For
  // move_sent, a waiting row of kind 'archive' goes from 0 to 1, while a kind outside the five
  // listed keeps 0. For target_uid_next, messages of a change whose mark is 120 get 120, and
  // messages whose change is no longer in journal_changes get 0 through COALESCE. These updates
  // belong to the moment the column is added: run again later, the first would mark moves that
  // were never sent as sent, and the second would replace marks that messages had since received
  // of their own. The span points at static data and stays valid.
  return kLaterColumns;
}

}  // namespace zx::mail
