#pragma once
// The small records some commands answer with. Each is written once, as the answer's JSON text, and
// never read back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/records/account_dto.hpp"
#include "mail/records/draft_dto.hpp"

namespace zx::mail {

struct OkDto {
  bool ok = true;
};

struct OAuthStatusDto {
  bool google_oauth_ready = false;
  bool microsoft_oauth_ready = false;
};

struct OAuthStartResultDto {
  bool ok = false;
  std::string auth_url;
  std::string redirect_uri;
  std::string message_fr;
  std::optional<AccountDto> account;  // none while the login has only been started
};

struct AutodiscoverResultDto {
  std::string email;
  std::string provider_id;
  std::string display_name;
  std::string auth_mode;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  bool from_preset = false;
  bool detected = false;
  std::string detection_source;
  bool google_oauth_ready = false;
  bool microsoft_oauth_ready = false;
  bool oauth_ready = false;
  bool app_password_recommended = false;
  std::optional<std::string> help_link_label_fr;
  std::string help_fr;
};

struct KelvoSendResultDto {
  bool ok = false;
  std::string kelvo_status;
  std::optional<std::string> document_id;
  std::string destination;
  std::string message_fr;
};

struct KelvoConfigDto {
  std::optional<std::string> kelvo_local_dir;
  bool has_cloud_token = false;
};

struct DemoModeResultDto {
  bool demo_mode = false;
  std::vector<AccountDto> accounts;  // of the database now active
};

struct CancelOutboxResultDto {
  bool ok = false;
  std::optional<DraftDto> restored_draft;
};

struct SaveAttachmentResultDto {
  std::optional<std::string> saved_path;  // none when nothing was saved
};

struct SaveAllAttachmentsResultDto {
  std::optional<std::string> saved_dir;
  std::uint64_t count = 0;
};

struct PickedAttachmentDto {
  std::string id;
  std::string filename;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::string local_path;
};

std::string serialize_ok_result(const OkDto& result);
std::string serialize_oauth_status(const OAuthStatusDto& status);
std::string serialize_oauth_start_result(const OAuthStartResultDto& result);
std::string serialize_autodiscover_result(const AutodiscoverResultDto& result);
std::string serialize_kelvo_send_result(const KelvoSendResultDto& result);
std::string serialize_kelvo_config(const KelvoConfigDto& config);
std::string serialize_demo_mode_result(const DemoModeResultDto& result);
std::string serialize_cancel_outbox_result(const CancelOutboxResultDto& result);
std::string serialize_save_attachment_result(const SaveAttachmentResultDto& result);
std::string serialize_save_all_attachments_result(const SaveAllAttachmentsResultDto& result);
// One element of the answer array of the file picker.
core::json::Ordered serialize_picked_attachment(const PickedAttachmentDto& file);

// The last member of the intake manifest, in its indented layout at the first level: the text from the
// key to the closing bracket, `"files": [` + one name per line at four blanks + `  ]`, or `"files": []`.
std::string serialize_manifest_files(const std::vector<std::string>& files);

}  // namespace zx::mail
