#pragma once
// A main database with accounts, a MailState over it with a blob folder and vault, a recording app
// handle, and helpers to queue outbox items whose raw message sits in the blob store.
#include <memory>
#include <string>
#include <vector>

#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/outbox.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::test {

inline constexpr std::string_view kOutgoingMessage =
    "From: Nom <me@zerbanix.ch>\r\nTo: a@x.ch\r\nSubject: Essai\r\n\r\nBonjour\r\n";

class OutboxSenderFixture : public MailDbFixture {
 protected:
  OutboxSenderFixture();

  struct Queued {
    std::vector<mail::AddressEntry> to{{"Ann", "ann@x.ch"}};
    std::vector<mail::AddressEntry> cc;
    std::vector<mail::AddressEntry> bcc;
    std::optional<std::string> draft_id;
    std::string raw{kOutgoingMessage};
    std::string body_text = "Bonjour";
  };
  // A "pending" item due now.
  mail::OutboxItemDto queue(std::string_view account_id, const Queued& message);
  mail::OutboxItemDto queue(std::string_view account_id) { return queue(account_id, Queued{}); }
  mail::OutboxItemDto item(std::string_view id);
  // An empty draft of the account; answers its id.
  std::string add_draft(std::string_view account_id);
  void save_password(std::string_view account_id, std::string password);
  // Makes every pending item due now again.
  void make_all_due();

  std::vector<std::string> event_names() const;
  mail::OutboxSender sender(mail::OutboxSenderOptions options = {}) {
    return mail::OutboxSender(*state_, app_, std::move(options));
  }

  std::shared_ptr<mail::RecordingAppHandle> app_ = std::make_shared<mail::RecordingAppHandle>();
  std::shared_ptr<mail::MailState> state_;
};

}  // namespace zx::test
