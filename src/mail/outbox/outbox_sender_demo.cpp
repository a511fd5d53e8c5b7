// Demo mode: an item completes without any network traffic, with a local copy in the sent folder.
#include "core/clock.hpp"
#include "core/text.hpp"
#include "mail/content/parsed_message.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/drafts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/outbox.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kSnippetCodePoints = 160;

ParsedMessage local_sent_copy(const OutboxItemDto& item, const std::optional<AccountDto>& account,
                              const FolderDto& sent_folder, std::uint32_t uid, std::int64_t now) {
  ParsedMessage copy;
  copy.account_id = item.account_id;
  copy.folder_id = sent_folder.id;
  copy.imap_uid = uid;
  copy.uid_validity = 1;
  copy.message_id_hdr = item.message_id_hdr;
  copy.in_reply_to = item.in_reply_to;
  copy.references = item.references;
  if (account) {
    copy.from_name = account->display_name;
    copy.from_email = account->email;
  }
  copy.to = item.to;
  copy.cc = item.cc;
  copy.bcc = item.bcc;
  copy.subject = item.subject;
  copy.snippet = std::string(core::truncate_code_points(item.body_text, kSnippetCodePoints));
  copy.body_text = item.body_text;
  if (!item.body_html.empty()) copy.body_html_sanitized = item.body_html;
  copy.body_fetched = true;
  copy.attachments = item.attachments;
  copy.size_bytes = static_cast<std::int64_t>(item.body_text.size());
  copy.sent_at = now;
  copy.received_at = now;
  copy.raw_eml_relpath = item.raw_rfc5322_relpath;  // the copy shares the queued message's blob
  return copy;
}

}  // namespace

// The send time in seconds, masked to 31 bits. The store keys messages by folder, UIDVALIDITY and UID,
// so a copy filed within the same second as the previous one takes the next UID instead of replacing it.
std::uint32_t OutboxSender::next_demo_uid() {
  auto uid = static_cast<std::uint32_t>(static_cast<std::uint64_t>(core::now_unix()) & 0x7FFFFFFFu);
  if (uid <= last_demo_uid_ && last_demo_uid_ < 0x7FFFFFFFu) uid = last_demo_uid_ + 1;
  last_demo_uid_ = uid;
  return uid;
}

void OutboxSender::complete_in_demo(const MailDb& db, const OutboxItemDto& item) {
  if (item.draft_id) (void)delete_draft(db, *item.draft_id);
  (void)record_sent_contacts(db, item.account_id, item.to);
  if (auto folder = find_folder_by_role(db, item.account_id, "sent"); folder && *folder) {
    auto account = get_account(db, item.account_id);
    const std::optional<AccountDto> sender = account ? *account : std::nullopt;
    (void)upsert_synced_message(db,
                                local_sent_copy(item, sender, **folder, next_demo_uid(), core::now_unix()));
  }
  (void)mark_outbox_sent(db, item.id, true);
  emit_outbox_updated(*app_, db, std::nullopt);
  emit_folder_counts(*app_, db);
}

}  // namespace zx::mail
