/*
 * Turns the answers of commands into JSON, mostly straight to compact text. Each function lists
 * its keys by hand in output order, so a new member shows up only once it is added here too.
 * Optional members are written as null and keep their key, which gives the receiver the same set
 * of keys every time. Accounts and drafts are nested through their own serializers.
 */
#include "mail/records/command_results.hpp"

#include "mail/records/json_lists.hpp"

namespace zx::mail {

using core::json::or_null;
using core::json::Ordered;
using core::json::write_compact;

std::string serialize_ok_result(const OkDto& r) {
  // The doubled braces make a one-key object, {"ok":true} for a true flag; single braces would
  // give the array ["ok",true].
  return write_compact(Ordered{{"ok", r.ok}});
}

std::string serialize_oauth_status(const OAuthStatusDto& s) {
  return write_compact(Ordered{{"google_oauth_ready", s.google_oauth_ready},
                               {"microsoft_oauth_ready", s.microsoft_oauth_ready}});
}

// The account is a nested object or null. Both branches of the conditional must have one type,
// hence Ordered(nullptr) and not a bare nullptr.
std::string serialize_oauth_start_result(const OAuthStartResultDto& r) {
  return write_compact(
      Ordered{{"ok", r.ok},
              {"auth_url", r.auth_url},
              {"redirect_uri", r.redirect_uri},
              {"message_fr", r.message_fr},
              {"account", r.account ? serialize_account_dto(*r.account) : Ordered(nullptr)}});
}

// Values are copied as given. In particular oauth_ready is not worked out from the two provider
// flags, so whoever fills the record must keep the three consistent. Only help_link_label_fr can
// come out as null; the other texts stay strings even when empty.
std::string serialize_autodiscover_result(const AutodiscoverResultDto& r) {
  return write_compact(Ordered{{"email", r.email},
                               {"provider_id", r.provider_id},
                               {"display_name", r.display_name},
                               {"auth_mode", r.auth_mode},
                               {"imap_host", r.imap_host},
                               {"imap_port", r.imap_port},
                               {"imap_security", r.imap_security},
                               {"smtp_host", r.smtp_host},
                               {"smtp_port", r.smtp_port},
                               {"smtp_security", r.smtp_security},
                               {"from_preset", r.from_preset},
                               {"detected", r.detected},
                               {"detection_source", r.detection_source},
                               {"google_oauth_ready", r.google_oauth_ready},
                               {"microsoft_oauth_ready", r.microsoft_oauth_ready},
                               {"oauth_ready", r.oauth_ready},
                               {"app_password_recommended", r.app_password_recommended},
                               {"help_link_label_fr", or_null(r.help_link_label_fr)},
                               {"help_fr", r.help_fr}});
}

// The ok flag and kelvo_status are written independently, with no check that they agree.
std::string serialize_kelvo_send_result(const KelvoSendResultDto& r) {
  return write_compact(Ordered{{"ok", r.ok},
                               {"kelvo_status", r.kelvo_status},
                               {"document_id", or_null(r.document_id)},
                               {"destination", r.destination},
                               {"message_fr", r.message_fr}});
}

// Reports only whether a cloud token exists; the record has no member for the token itself.
std::string serialize_kelvo_config(const KelvoConfigDto& c) {
  return write_compact(
      Ordered{{"kelvo_local_dir", or_null(c.kelvo_local_dir)}, {"has_cloud_token", c.has_cloud_token}});
}

// With no accounts the key still holds an array, [], because record_list_array starts from an
// empty array.
std::string serialize_demo_mode_result(const DemoModeResultDto& r) {
  return write_compact(Ordered{{"demo_mode", r.demo_mode},
                               {"accounts", record_list_array(r.accounts, serialize_account_dto)}});
}

// A null restored_draft means there is no draft to hand back, whatever ok says.
std::string serialize_cancel_outbox_result(const CancelOutboxResultDto& r) {
  return write_compact(Ordered{
      {"ok", r.ok},
      {"restored_draft", r.restored_draft ? serialize_draft_dto(*r.restored_draft) : Ordered(nullptr)}});
}

std::string serialize_save_attachment_result(const SaveAttachmentResultDto& r) {
  return write_compact(Ordered{{"saved_path", or_null(r.saved_path)}});
}

std::string serialize_save_all_attachments_result(const SaveAllAttachmentsResultDto& r) {
  return write_compact(Ordered{{"saved_dir", or_null(r.saved_dir)}, {"count", r.count}});
}

// Returns a value and not text, so that the caller can put several into one array before writing.
Ordered serialize_picked_attachment(const PickedAttachmentDto& f) {
  return {{"id", f.id},
          {"filename", f.filename},
          {"mime_type", f.mime_type},
          {"size_bytes", f.size_bytes},
          {"local_path", f.local_path}};
}

// The result is a fragment and not a JSON document: the caller supplies the enclosing braces and
// the comma after the preceding member.
std::string serialize_manifest_files(const std::vector<std::string>& files) {
  // Without this case an empty list would leave its brackets on two separate lines.
  if (files.empty()) return R"("files": [])";
  std::string out = "\"files\": [\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each name goes through the JSON writer so that quotes, backslashes and control characters in
    // it are escaped.
    out += "    " + write_compact(Ordered(files[i]));
    // JSON allows no trailing comma. With two files, i = 0 gives 1 < 2 and a comma, and i = 1
    // gives 2 < 2, false, so just the line break.
    out += i + 1 < files.size() ? ",\n" : "\n";
  }
  return out + "  ]";
}

}  // namespace zx::mail
