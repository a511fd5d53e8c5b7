/*
 * Sets up one stored message and a mail state built on the same database, so that a hand-off can
 * be run against real rows and files. The constructor writes the account and the message; a test
 * then adds attachments, a token or settings before handing over, and reads the outcome back from
 * the message row or from a file on disk. The parts share the base fixture's database and
 * temporary folder.
 */
#pragma once
// A real MailState over a fresh database holding one message "m1" whose attachments the test adds,
// their bytes in the blob store unless told otherwise; helpers to hand it over and read its status.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "core/blob_store.hpp"
#include "mail/kelvo/kelvo_config.hpp"
#include "mail/kelvo/kelvo_handoff.hpp"
#include "mail/records/message_dto.hpp"
#include "mail/store/mail_settings.hpp"
#include "support/mail_db_fixture.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::test {

// A message record as the hand-off reads it, without attachments.
inline mail::MessageDetailDto invoice_message() {
  // Carries the same id, sender, subject and body as the row the fixture writes; change both
  // together, or the record and the database disagree.
  mail::MessageDetailDto message;
  message.id = "m1";
  message.from_name = "Regie";
  message.from_email = "factures@regie.example";
  message.subject = "Facture mars";
  message.body_text = "Bonjour";
  return message;
}

class KelvoHandoffFixture : public MailDbFixture {
 protected:
  KelvoHandoffFixture() {
    add_account("acc", "moi@example.ch");
    add_message("m1", "acc", folder_id("acc", "inbox"), 1, 1700000000);
    exec(
        "UPDATE messages SET subject = 'Facture mars', from_name = 'Regie', from_email = "
        "'factures@regie.example', body_text = 'Bonjour' WHERE id = 'm1'");
  }

  enum class Content { Stored, Missing };

  // The values are pasted between single quotes in the SQL, so none of them may contain one. The
  // recorded size is that of `bytes` even when the content is `Missing`.
  void add_attachment(std::string_view id, std::string_view filename, std::string_view bytes,
                      std::string_view mime_type = "application/pdf", bool is_inline = false,
                      Content content = Content::Stored) {
    std::string hash = "NULL";
    if (content == Content::Stored) {
      auto blob = core::store_blob(state_->blobs_dir(), bytes);
      ASSERT_TRUE(blob);
      hash = fmt::format("'{}'", blob->sha256_hex);
    } else {
      hash = fmt::format("'{}'", std::string(64, 'a'));  // named, never downloaded
    }
    // Counted up before use: the first attachment gets part_id '1' and created_at 1, the second 2,
    // which keeps them distinct and in the order added.
    ++part_;
    exec(fmt::format(
        "INSERT INTO attachments (id, message_id, part_id, filename, mime_type, size_bytes, is_inline, "
        "sha256_hex, created_at) VALUES ('{}', 'm1', '{}', '{}', '{}', {}, {}, {}, {})",
        id, part_, filename, mime_type, bytes.size(), is_inline ? 1 : 0, hash, part_));
  }

  void store_token(std::string_view token) {
    ASSERT_TRUE(mail::save_kelvo_cloud_token(state_->vault(), token));
  }

  // The two names below are the ones that fill the patch; another key sends it empty.
  void set_setting(std::string_view key, std::string_view value) {
    mail::AppSettingsPatch patch;
    if (key == "kelvo_mode") patch.kelvo_mode = std::string(value);
    if (key == "kelvo_local_dir") patch.kelvo_local_dir = std::string(value);
    auto merged = mail::update_mail_settings(db_, patch);
    ASSERT_TRUE(merged) << merged.error();
  }

  std::string status_of(std::string_view id) {
    return scalar_text(
               fmt::format("SELECT kelvo_status || '|' || IFNULL(kelvo_document_id, 'null') FROM messages "
                           "WHERE id = '{}'",
                           id))
        .value_or("<none>");
  }

  // A file that cannot be opened reads as an empty string, so check that it exists where the
  // difference matters.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The folder a hand-off uses when no other one resolves.
  std::filesystem::path default_intake() const { return state_->data_dir() / mail::kDefaultIntakeFolderName; }

  std::shared_ptr<mail::MailState> state_ = mail_state_over(db_, dir_.path());
  int part_ = 0;
};

}  // namespace zx::test
