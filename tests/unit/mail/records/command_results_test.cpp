/*
 * Serializes command results, mostly left at their defaults, and compares each text with a full
 * literal. That pins the key order, the defaults and the rule that an absent optional is written
 * as null instead of being left out. The manifest fragment is tested apart because it has a fixed
 * multi-line layout, where the other results are compact.
 */
#include "mail/records/command_results.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

TEST(CommandResults, EveryKeyPresentAndNullWhenAbsent) {
  struct Case {
    std::string written, expected;
  };
  AutodiscoverResultDto discovered;
  // The top of the 16-bit range, which a signed 16-bit field would turn into a negative number.
  discovered.imap_port = 65535;
  CancelOutboxResultDto cancelled_with_draft;
  cancelled_with_draft.ok = true;
  // The optional must hold a draft before its id can be set. The nested draft is then written in
  // full, with its own nulls and empty lists.
  cancelled_with_draft.restored_draft = DraftDto{};
  cancelled_with_draft.restored_draft->id = "d1";
  // The braces pass a default-constructed result. Its ok flag is true for the plain ok result but
  // false for the results that also carry details.
  const Case cases[] = {
      {serialize_ok_result({}), R"({"ok":true})"},
      {serialize_oauth_status({true, false}), R"({"google_oauth_ready":true,"microsoft_oauth_ready":false})"},
      {serialize_oauth_start_result({}),
       R"({"ok":false,"auth_url":"","redirect_uri":"","message_fr":"","account":null})"},
      {serialize_save_attachment_result({}), R"({"saved_path":null})"},
      {serialize_save_all_attachments_result({}), R"({"saved_dir":null,"count":0})"},
      {serialize_demo_mode_result({}), R"({"demo_mode":false,"accounts":[]})"},
      {serialize_kelvo_config({"/srv/in", true}), R"({"kelvo_local_dir":"/srv/in","has_cloud_token":true})"},
      {serialize_kelvo_send_result({}),
       R"({"ok":false,"kelvo_status":"","document_id":null,"destination":"","message_fr":""})"},
      {serialize_cancel_outbox_result({}), R"({"ok":false,"restored_draft":null})"},
      {serialize_cancel_outbox_result(cancelled_with_draft),
       R"({"ok":true,"restored_draft":{"id":"d1","account_id":"","reply_to_message_id":null,"compose_mode":"",)"
       R"("to":[],"cc":[],"bcc":[],"subject":"","body_html":"","body_text":"","attachments":[],)"
       R"("signature_id":null,"in_reply_to":null,"references":[],"updated_at":0}})"},
      {serialize_autodiscover_result(discovered),
       R"({"email":"","provider_id":"","display_name":"","auth_mode":"","imap_host":"","imap_port":65535,)"
       R"("imap_security":"","smtp_host":"","smtp_port":0,"smtp_security":"","from_preset":false,)"
       R"("detected":false,"detection_source":"","google_oauth_ready":false,"microsoft_oauth_ready":false,)"
       R"("oauth_ready":false,"app_password_recommended":false,"help_link_label_fr":null,"help_fr":""})"},
      {core::json::write_compact(
           serialize_picked_attachment({"p", "a.pdf", "application/pdf", 3, "/h/a.pdf"})),
       R"({"id":"p","filename":"a.pdf","mime_type":"application/pdf","size_bytes":3,"local_path":"/h/a.pdf"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// The output is a key with its array, not a complete JSON document. Entries are indented by four
// spaces and the closing bracket by two, which fits a member of an object indented by two; an
// empty list stays on one line.
TEST(CommandResults, ManifestFilesLayout) {
  EXPECT_EQ(serialize_manifest_files({}), R"("files": [])");
  EXPECT_EQ(serialize_manifest_files({"a.pdf", "é \"b\".txt"}),
            "\"files\": [\n    \"a.pdf\",\n    \"é \\\"b\\\".txt\"\n  ]");
}

}  // namespace
}  // namespace zx::mail
