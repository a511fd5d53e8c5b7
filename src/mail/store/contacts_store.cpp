/*
 * Keeps contacts in one table keyed by normalised address, which three writers share: edits by the
 * user, recipients of sent mail and senders whose images are allowed. Each writer normalises the
 * address first and relies on the unique email column, so a second insert of an address becomes an
 * update of the existing row. The writers differ in what that update may overwrite: user edits
 * replace stored texts, while sent mail only fills a blank name. Reads share one SELECT and one
 * row decoder.
 */
#include "mail/store/contacts_store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/store/row_columns.hpp"
#include "mail/store/store_support.hpp"

namespace zx::mail {
namespace {

using core::Connection;

const std::vector<Column<ContactDto>> kContactRow = field_columns(kContactFields);
// Built from kContactRow, which must therefore stay above it. It has no clause after the table
// name, so that the reads can append their own WHERE and ORDER BY.
const std::string kContactQuery =
    fmt::format("SELECT {} FROM contacts", column_list<ContactDto>(kContactRow));
constexpr std::uint32_t kMaxSearchResults = 50;
// What list_contacts asks for; search_contacts then clamps it to kMaxSearchResults, so a filtered
// list holds at most 50 contacts.
constexpr std::uint32_t kFilterLimit = 200;
// Longest query matched, in characters: SQLite refuses LIKE patterns of more than 50,000 bytes, and a
// name, address or company is never near this long. A longer query is matched by its start, which
// finds every contact the whole query would.
constexpr std::size_t kMaxQueryCodePoints = 1000;
// A name taken from a sent message's header is the sender's to write, at any length; a contact needs
// no more than this.
constexpr std::size_t kMaxRecordedNameCodePoints = 256;

// Trimmed before it is cut, so that leading blanks do not use up the 256 characters.
std::string_view recorded_contact_name(std::string_view name) {
  return core::truncate_code_points(core::trim(name), kMaxRecordedNameCodePoints);
}

// Expects the normal form. Beyond the presence of "@", no address syntax is checked.
bool usable_address(std::string_view normal) {
  return !normal.empty() && normal.find('@') != std::string::npos;
}

// The user's text is matched literally: LIKE's wildcards and our escape character lose their meaning.
std::string like_contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    // The escape character goes in before the character it protects: 50%_a becomes %50\%\_a%,
    // where only the outer two signs act as wildcards. The queries must declare the same character
    // with ESCAPE.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// The column name is spliced into the SQL, so it must be a fixed name from this code ("id" or
// "email" here); only the value is bound.
StoreResult<std::optional<ContactDto>> read_contact(Connection& c, std::string_view column,
                                                    std::string_view value) {
  return query_row(c, kContactQuery + " WHERE " + std::string(column) + " = ?1", map_contact_row, value);
}

// Used right after a write under the same lock, when the row is expected to exist, so its absence
// becomes an error and not an empty answer.
StoreResult<ContactDto> found(StoreResult<std::optional<ContactDto>> row) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string("Contact introuvable apres enregistrement."));
  return std::move(**row);
}

// The update by id of a contact the caller names; answers whether a row changed.
StoreResult<bool> update_contact_by_id(Connection& c, const ContactInput& in, std::string_view email,
                                       std::int64_t now) {
  // The caller must have checked that in.id is set, as it is dereferenced here. Empty texts do
  // replace the stored ones, unlike in the merge below, so a user can clear a field. An address
  // held by another contact breaks the uniqueness of email and comes back as a failure.
  auto changed = execute(c,
                         "UPDATE contacts SET email = ?2, display_name = ?3, company = ?4, phone = ?5,"
                         " notes = ?6, is_vip = ?7, allow_remote_images = ?8, updated_at = ?9 WHERE id = ?1",
                         *in.id, email, core::trim(in.display_name), core::trim(in.company),
                         core::trim(in.phone), core::trim(in.notes), in.is_vip, in.allow_remote_images, now);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed > 0;
}

// In the conflict branch, "excluded" is the row that could not be inserted and "contacts" the
// stored one. A stored phone thus survives an empty input, but is_vip and allow_remote_images are
// overwritten even by false. The literal send_count of 0 concerns new rows only, so a merge loses
// no counted sends.
StoreResult<void> insert_or_merge_contact(Connection& c, const ContactInput& in, std::string_view id,
                                          std::string_view email, std::int64_t now) {
  return run_statement(
      c,
      "INSERT INTO contacts (id, account_id, email, display_name, company, phone, notes, source, send_count,"
      " is_vip, allow_remote_images, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?10, ?11, ?11)"
      " ON CONFLICT(email) DO UPDATE SET"
      " display_name = CASE WHEN excluded.display_name != '' THEN excluded.display_name"
      " ELSE contacts.display_name END,"
      " company = CASE WHEN excluded.company != '' THEN excluded.company ELSE contacts.company END,"
      " phone = CASE WHEN excluded.phone != '' THEN excluded.phone ELSE contacts.phone END,"
      " notes = CASE WHEN excluded.notes != '' THEN excluded.notes ELSE contacts.notes END,"
      " is_vip = excluded.is_vip, allow_remote_images = excluded.allow_remote_images,"
      " updated_at = excluded.updated_at",
      id, in.account_id, email, core::trim(in.display_name), core::trim(in.company), core::trim(in.phone),
      core::trim(in.notes), in.source, in.is_vip, in.allow_remote_images, now);
}

StoreResult<std::vector<ContactDto>> list_all_contacts(const MailDb& db) {
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(
        c,
        kContactQuery + " ORDER BY is_vip DESC, send_count DESC, display_name COLLATE NOCASE ASC, email ASC",
        map_contact_row);
  });
}

}  // namespace

std::string contact_email_normal_form(std::string_view email) {
  return core::ascii_lower(core::trim(email));
}

ContactDto map_contact_row(core::RowReader& row) {
  return read_columns<ContactDto>(row, kContactRow);
}

StoreResult<std::vector<ContactDto>> list_contacts(const MailDb& db,
                                                   const std::optional<std::string>& filter) {
  // The blank test comes first because a blank query would otherwise become a pattern that matches
  // everything, capped at 50 and in another order.
  if (given(filter)) return search_contacts(db, core::trim(*filter), kFilterLimit);
  return list_all_contacts(db);
}

StoreResult<std::vector<ContactDto>> search_contacts(const MailDb& db, std::string_view query,
                                                     std::uint32_t limit) {
  // A limit of 0 becomes 1 and 200 becomes 50.
  const std::int64_t bounded = std::clamp<std::uint32_t>(limit, 1, kMaxSearchResults);
  // Trimming and cutting come before the escaping, so no escape pair can be split. The pattern
  // stays far below SQLite's limit: 1000 characters of at most 4 bytes in UTF-8, plus the two
  // outer signs, make 4002 bytes, and the characters that double when escaped take only 1 byte
  // each.
  const std::string pattern = like_contains_pattern(
      core::ascii_lower(core::truncate_code_points(core::trim(query), kMaxQueryCodePoints)));
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(c,
                      kContactQuery +
                          " WHERE LOWER(email) LIKE ?1 ESCAPE '\\' OR LOWER(display_name) LIKE ?1 ESCAPE '\\'"
                          " OR LOWER(company) LIKE ?1 ESCAPE '\\'"
                          " ORDER BY is_vip DESC, send_count DESC, last_contacted_at DESC,"
                          " display_name COLLATE NOCASE ASC LIMIT ?2",
                      map_contact_row, pattern, bounded);
  });
}

// Tries the update by id first, then falls back to the insertion when no id was given or no row
// has it. An id that matches nothing is not an error: it becomes the id of the new contact, unless
// the address already exists.
StoreResult<ContactDto> upsert_contact(const MailDb& db, const ContactInput& in) {
  const std::string email = contact_email_normal_form(in.email);
  if (!usable_address(email)) return std::unexpected(std::string("Adresse e-mail du contact invalide."));
  const std::int64_t now = core::now_unix();
  const bool has_id = given(in.id);
  const std::string id = has_id ? *in.id : core::uuid_v4();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<ContactDto> {
    if (has_id) {
      auto updated = update_contact_by_id(c, in, email, now);
      if (!updated) return std::unexpected(std::move(updated.error()));
      if (*updated) return found(read_contact(c, "id", id));
    }
    if (auto done = insert_or_merge_contact(c, in, id, email, now); !done)
      return std::unexpected(done.error());
    // Read by address, not by id: after a merge the row keeps its former id, and the one bound
    // above was never stored.
    return found(read_contact(c, "email", email));
  });
}

// Nothing remembers the deletion: a later message sent to the address creates the contact again,
// with its count back at 1 and remote images not allowed.
StoreResult<bool> delete_contact(const MailDb& db, std::string_view contact_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto deleted = execute(c, "DELETE FROM contacts WHERE id = ?1", contact_id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return *deleted > 0;
  });
}

StoreResult<void> record_sent_contacts(const MailDb& db, std::string_view account_id,
                                       const std::vector<AddressEntry>& recipients) {
  // Taken once, so all recipients of the message share the same contact time.
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // One transaction: a message to thousands of recipients is one write to the disk, not thousands.
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    for (const AddressEntry& recipient : recipients) {
      const std::string email = contact_email_normal_form(recipient.email);
      // An unusable address is passed over without failing the others, since a return here would
      // abandon the whole transaction.
      if (!usable_address(email)) continue;
      // Each recipient runs its own statement, so a new address listed twice is inserted with a
      // count of 1, then conflicts with itself and ends at 2. The fresh id is used only when a row
      // is inserted. A stored name is kept, and only a blank one takes the name from the header.
      auto done = run_statement(
          c,
          "INSERT INTO contacts (id, account_id, email, display_name, source, send_count, last_contacted_at,"
          " is_vip, allow_remote_images, created_at, updated_at)"
          " VALUES (?1, ?2, ?3, ?4, 'auto_sent', 1, ?5, 0, 0, ?5, ?5)"
          " ON CONFLICT(email) DO UPDATE SET"
          " display_name = CASE WHEN contacts.display_name = '' THEN excluded.display_name"
          " ELSE contacts.display_name END,"
          " send_count = contacts.send_count + 1, last_contacted_at = excluded.last_contacted_at,"
          " updated_at = excluded.updated_at",
          core::uuid_v4(), account_id, email, recorded_contact_name(recipient.name), now);
      if (!done) return done;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return {};
  });
}

StoreResult<void> trust_sender_images(const MailDb& db, std::string_view email,
                                      std::string_view display_name) {
  const std::string normal = contact_email_normal_form(email);
  if (!usable_address(normal)) return {};
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // An existing contact gains the permission and a new updated_at, nothing else: its name,
    // source and counts stay. A new one is stored without an account, as the column is not listed.
    return run_statement(c,
                         "INSERT INTO contacts (id, email, display_name, source, send_count, is_vip,"
                         " allow_remote_images, created_at, updated_at)"
                         " VALUES (?1, ?2, ?3, 'auto_received', 0, 0, 1, ?4, ?4)"
                         " ON CONFLICT(email) DO UPDATE SET allow_remote_images = 1,"
                         " updated_at = excluded.updated_at",
                         core::uuid_v4(), normal, core::trim(display_name), now);
  });
}

StoreResult<bool> is_sender_trusted(const MailDb& db, std::string_view email) {
  const std::string normal = contact_email_normal_form(email);
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto flag = query_row(
        c, "SELECT allow_remote_images FROM contacts WHERE email = ?1",
        [](core::RowReader& row) { return row.integer(0); }, normal);
    if (!flag) return std::unexpected(std::move(flag.error()));
    // The outer test covers an address with no contact, which counts as not trusted; the inner one
    // reads the flag itself, so being in the address book is not enough.
    return *flag && **flag == 1;
  });
}

}  // namespace zx::mail
