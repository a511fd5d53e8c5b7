#pragma once
// The drafts store: messages being written, kept only locally. Saving replaces the whole content of
// a draft and recounts the account's folders (drafts count in drafts folders); lists and the reading
// pane show drafts in message form. Same conventions as accounts.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/records/draft_dto.hpp"
#include "mail/records/message_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// What the composer (or a cancelled send) saves.
struct DraftFields {
  std::optional<std::string> id;  // used as given when not blank, else a new UUID v7
  std::string account_id;
  std::optional<std::string> reply_to_message_id;  // kept only when that message exists
  std::string compose_mode;                        // "reply", "reply_all", "forward"; anything else is "new"
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::vector<AddressEntry> bcc;
  std::string subject;
  std::string body_html;
  std::string body_text;
  std::vector<AttachmentDto> attachments;
  std::optional<std::string> signature_id;  // kept only when that signature exists
  // The thread headers the message will be sent with; the draft in message form shows them again.
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
};

// Copies what was written (recipients, subject, bodies, attachments) between the records that carry it:
// composer fields, drafts and outbox items.
template <class From, class To>
void copy_message_content(const From& from, To& to) {
  to.to = from.to;
  to.cc = from.cc;
  to.bcc = from.bcc;
  to.subject = from.subject;
  to.body_html = from.body_html;
  to.body_text = from.body_text;
  to.attachments = from.attachments;
}

// Inserts or replaces the draft (its creation time is kept) and answers what was saved.
StoreResult<DraftDto> upsert_draft(const MailDb& db, const DraftFields& fields);

// True when a row was deleted; then every folder is recounted.
StoreResult<bool> delete_draft(const MailDb& db, std::string_view draft_id);

StoreResult<DraftDto> upsert_draft_locked(core::Connection& connection, const DraftFields& fields,
                                          std::int64_t now);

// Drafts shown in message form: pinned, in the drafts role, with the draft's id as message, draft and
// thread id, the account's name and address as sender, and this subject when it has none.
inline constexpr std::string_view kUntitledDraftSubject = "(Brouillon sans objet)";

// Every draft of every account (of `account_id` only, when given), most recently updated first, kept by
// the quick filter ("unread" and "starred" keep none, since drafts are neither; "attachments" keeps
// those with attachments).
core::SqliteResult<std::vector<MessageSummaryDto>> list_drafts_as_summaries(
    core::Connection& connection, std::string_view filter,
    const std::optional<std::string>& account_id = std::nullopt);

// The draft with this id in message form, or none.
core::SqliteResult<std::optional<MessageDetailDto>> find_draft_as_detail(core::Connection& connection,
                                                                         std::string_view draft_id);

}  // namespace zx::mail
