/*
 * Sets up outbox rows, drafts and credentials for tests of the outbox sender. The constructor ties
 * one database and one MailState together, so what a helper writes through db_ or the vault is
 * what a sender built over state_ works with. A store result checked here and found failed becomes
 * a runtime_error, which ends the test at its setup.
 */
#include "support/outbox_sender_fixture.hpp"

#include <stdexcept>

#include "core/blob_store.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/store/drafts.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::test {

OutboxSenderFixture::OutboxSenderFixture() {
  std::filesystem::create_directories(dir_ / "data");
  state_ = mail_state_over(db_, dir_ / "data");
}

mail::OutboxItemDto OutboxSenderFixture::queue(std::string_view account_id, const Queued& message) {
  // The raw message goes into the blob store first, because the outbox row carries only its
  // relative path.
  auto blob = core::store_blob(state_->blobs_dir(), message.raw);
  if (!blob) throw std::runtime_error("blob");
  mail::OutboxMessage outgoing;
  outgoing.account_id = std::string(account_id);
  outgoing.draft_id = message.draft_id;
  outgoing.message_id_hdr = "<id@zerbanix.ch>";
  outgoing.to = message.to;
  outgoing.cc = message.cc;
  outgoing.bcc = message.bcc;
  outgoing.subject = "Essai";
  outgoing.body_text = message.body_text;
  outgoing.raw_rfc5322_relpath = blob->relpath;
  auto queued = mail::enqueue_outbox(db_, outgoing, 0);
  if (!queued) throw std::runtime_error(queued.error());
  return *queued;
}

mail::OutboxItemDto OutboxSenderFixture::item(std::string_view id) {
  auto found = mail::get_outbox_item(db_, id);
  // The outer check catches a failed query and the inner one an id without a row; past both, the
  // double dereference is valid.
  if (!found || !*found) throw std::runtime_error("outbox item not found");
  return **found;
}

std::string OutboxSenderFixture::add_draft(std::string_view account_id) {
  mail::DraftFields fields;
  fields.account_id = std::string(account_id);
  auto draft = mail::upsert_draft(db_, fields);
  if (!draft) throw std::runtime_error(draft.error());
  return draft->id;
}

void OutboxSenderFixture::save_password(std::string_view account_id, std::string password) {
  auto saved = mail::save_credential(state_->vault(), account_id,
                                     mail::PasswordCredential{core::SecretString(std::move(password))});
  if (!saved) throw std::runtime_error("credential");
}

void OutboxSenderFixture::make_all_due() {
  // Only pending rows change; the others keep their retry time.
  exec("UPDATE outbox SET next_retry_at = 0 WHERE status = 'pending'");
}

std::vector<std::string> OutboxSenderFixture::event_names() const {
  std::vector<std::string> names;
  for (const auto& event : app_->events()) names.push_back(event.name);
  return names;
}

}  // namespace zx::test
