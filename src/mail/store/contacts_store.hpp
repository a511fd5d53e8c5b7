#pragma once
// The address book: one contact per address, kept in normal form (trimmed, ASCII letters lower-cased).
// It fills itself from sent mail and from trusted senders; the user edits it too. Every function holds
// the database's lock for its run and answers its value or a failure text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/address_entry.hpp"
#include "mail/records/contact_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Trimmed of white space at both ends, ASCII letters lower-cased, other characters kept.
std::string contact_email_normal_form(std::string_view email);

// A blank or absent filter lists every contact (VIPs first, then by sends, name and address); any
// other filter is a search of at most 50 contacts.
StoreResult<std::vector<ContactDto>> list_contacts(const MailDb& db,
                                                   const std::optional<std::string>& filter);

// Contacts whose address, name or company holds the query (ASCII case-insensitive, taken literally),
// best ranked first; `limit` is brought into 1..50.
StoreResult<std::vector<ContactDto>> search_contacts(const MailDb& db, std::string_view query,
                                                     std::uint32_t limit);

struct ContactInput {
  std::optional<std::string> id;  // blank or absent: a new contact, or a merge into the same address
  std::optional<std::string> account_id;
  std::string email;
  std::string display_name;
  std::string company;
  std::string phone;
  std::string notes;
  std::string source;  // "manual" from the contact commands
  bool is_vip = false;
  bool allow_remote_images = false;
};

// With the id of an existing contact, replaces its address, texts and flags (keeping its account and
// source). Otherwise inserts, merging into the contact that already has the address: its non-empty
// texts and the flags win, its id, account, source and counts stay. Answers the row as stored.
StoreResult<ContactDto> upsert_contact(const MailDb& db, const ContactInput& contact);

// True when a row was deleted.
StoreResult<bool> delete_contact(const MailDb& db, std::string_view contact_id);

// Counts one send to each recipient (an address twice counts twice), creating "auto_sent" contacts
// as needed, named after the recipient's first 256 characters; entries without "@" are skipped. One
// transaction: a failure records none of them.
StoreResult<void> record_sent_contacts(const MailDb& db, std::string_view account_id,
                                       const std::vector<AddressEntry>& recipients);

// Allows the sender's remote images, creating an "auto_received" contact when needed. An address
// without "@" changes nothing and is no failure.
StoreResult<void> trust_sender_images(const MailDb& db, std::string_view email,
                                      std::string_view display_name);

// True when the address is a contact whose remote images are allowed.
StoreResult<bool> is_sender_trusted(const MailDb& db, std::string_view email);

// One row of `id, account_id, email, display_name, company, phone, notes, source, send_count,
// is_vip, allow_remote_images`.
ContactDto map_contact_row(core::RowReader& row);

}  // namespace zx::mail
