/*
 * Declares what each command is called and takes, and collects the code that answers it. The two
 * halves meet by name in the dispatcher: it looks up the row with `find_command`, then the body
 * under the same name, and turns the request down when either is missing. The row then decides
 * whether the body gets the mail state and how the request's arguments are read. Rows are built
 * once and shared for the rest of the process, while the bodies are collected anew at each call
 * and belong to the caller.
 */
#include "mail/engine/command_table.hpp"

#include "mail/changes/mirror_jobs.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/content/image_proxy.hpp"

namespace zx::mail {

namespace {

// These names stand for `true` in the rows below, where a bare value would not tell which flag it
// sets. The app flag comes first and the state flag second; both are plain bools, so swapping them
// still compiles and changes what the command is declared to take.
constexpr bool kApp = true;
// The dispatcher refuses a command with this flag when it holds no state. Rows with `false` here,
// such as "mail_autodiscover" and "mail_oauth_status", run without one, and their bodies get a
// null state pointer.
constexpr bool kState = true;
// Third member of an argument, for one that may be left out. An argument written without it leaves
// that member at its default, as "password" does in "mail_add_account" next to the optional
// "username".
constexpr bool kOpt = true;

using enum ArgType;

// Each row is the name, the app flag, the state flag and the arguments. A name has to start with
// "mail_", since the dispatcher rejects others before it looks here. Whether an argument is
// optional belongs to its row and not to its name: "to" and "subject" may be missing from
// "mail_save_draft" but not from "mail_queue_send", and "outbox_id" is needed to retry or cancel
// but not to list. Check the other rows before copying an argument from one of them.
std::vector<CommandSpec> make_table() {
  return {
      {"mail_list_accounts", false, kState, {}},
      {"mail_open_provider_help", kApp, false, {{"provider_id", Text}}},
      {"mail_autodiscover", false, false, {{"email", Text}}},
      {"mail_test_connection",
       false,
       false,
       {{"email", Text},
        {"username", Text, kOpt},
        {"password", Text},
        {"imap_host", Text},
        {"imap_port", Port},
        {"imap_security", Text},
        {"smtp_host", Text},
        {"smtp_port", Port},
        {"smtp_security", Text}}},
      {"mail_add_account",
       kApp,
       kState,
       {{"email", Text},
        {"display_name", Text, kOpt},
        {"provider_id", Text, kOpt},
        {"auth_mode", Text, kOpt},
        {"username", Text, kOpt},
        {"password", Text},
        {"imap_host", Text},
        {"imap_port", Port},
        {"imap_security", Text},
        {"smtp_host", Text},
        {"smtp_port", Port},
        {"smtp_security", Text},
        {"badge_color", Text, kOpt}}},
      {"mail_start_oauth2_flow", kApp, kState, {{"provider", Text}, {"email_hint", Text, kOpt}}},
      {"mail_remove_account", kApp, kState, {{"account_id", Text}, {"delete_local_cache", Bool, kOpt}}},
      {"mail_enter_demo_mode", kApp, kState, {}},
      {"mail_exit_demo_mode", kApp, kState, {{"purge_demo", Bool, kOpt}}},
      {"mail_get_settings", false, kState, {}},
      {"mail_update_settings", false, kState, {{"patch", SettingsPatch}}},
      {"mail_retry_outbox", kApp, kState, {{"outbox_id", Text}}},
      {"mail_search_contacts", false, kState, {{"query", Text}, {"limit", Count, kOpt}}},
      {"mail_list_contacts", false, kState, {{"filter", Text, kOpt}}},
      {"mail_save_contact",
       false,
       kState,
       {{"id", Text, kOpt},
        {"account_id", Text, kOpt},
        {"email", Text},
        {"display_name", Text, kOpt},
        {"company", Text, kOpt},
        {"phone", Text, kOpt},
        {"notes", Text, kOpt},
        {"is_vip", Bool, kOpt},
        {"allow_remote_images", Bool, kOpt}}},
      {"mail_delete_contact", false, kState, {{"contact_id", Text}}},
      {"mail_list_signatures", false, kState, {{"account_id", Text, kOpt}}},
      {"mail_save_signature",
       false,
       kState,
       {{"id", Text, kOpt},
        {"account_id", Text, kOpt},
        {"name", Text},
        {"body_html", Text, kOpt},
        {"body_text", Text},
        {"is_default_new", Bool, kOpt},
        {"is_default_reply", Bool, kOpt}}},
      {"mail_delete_signature", false, kState, {{"signature_id", Text}}},
      {"mail_list_rules", false, kState, {{"account_id", Text, kOpt}}},
      {"mail_save_rule",
       false,
       kState,
       {{"id", Text, kOpt},
        {"account_id", Text, kOpt},
        {"name", Text},
        {"priority", Integer, kOpt},
        {"is_enabled", Bool, kOpt},
        {"match_mode", Text, kOpt},
        {"conditions", RuleConditionList},
        {"actions", RuleActionList},
        {"stop_processing", Bool, kOpt}}},
      {"mail_delete_rule", false, kState, {{"rule_id", Text}}},
      {"mail_oauth_status", false, false, {}},
      {"mail_list_folders", false, kState, {{"account_id", Text, kOpt}}},
      {"mail_create_folder",
       kApp,
       kState,
       {{"account_id", Text}, {"name", Text}, {"parent_remote", Text, kOpt}}},
      {"mail_empty_folder", kApp, kState, {{"folder_id", Text}}},
      {"mail_sync_now", kApp, kState, {{"account_id", Text, kOpt}, {"folder_id", Text, kOpt}}},
      {"mail_list_messages",
       false,
       kState,
       {{"view", Text, kOpt},
        {"account_id", Text, kOpt},
        {"folder_id", Text, kOpt},
        {"filter", Text, kOpt},
        {"limit", Count, kOpt},
        {"offset", Count, kOpt}}},
      {"mail_search_messages",
       false,
       kState,
       {{"query", Text},
        {"account_id", Text, kOpt},
        {"folder_id", Text, kOpt},
        {"filter", Text, kOpt},
        {"limit", Count, kOpt}}},
      {"mail_get_message_detail", false, kState, {{"message_id", Text}}},
      {"mail_get_thread", false, kState, {{"thread_id", Text}}},
      {"mail_load_remote_images", false, kState, {{"message_id", Text}, {"trust_sender", Bool, kOpt}}},
      {"mail_mark_read", kApp, kState, {{"message_ids", TextList}, {"read", Bool}}},
      {"mail_toggle_star", kApp, kState, {{"message_ids", TextList}, {"starred", Bool}}},
      {"mail_archive_messages", kApp, kState, {{"message_ids", TextList}}},
      {"mail_delete_messages", kApp, kState, {{"message_ids", TextList}, {"permanent", Bool, kOpt}}},
      {"mail_move_messages", kApp, kState, {{"message_ids", TextList}, {"target_folder_id", Text}}},
      {"mail_mark_spam", kApp, kState, {{"message_ids", TextList}, {"is_spam", Bool}}},
      {"mail_send_to_kelvo",
       false,
       kState,
       {{"message_id", Text}, {"attachment_ids", TextList, kOpt}, {"mode", Text, kOpt}}},
      {"mail_get_kelvo_config", false, kState, {}},
      {"mail_pick_kelvo_folder", kApp, kState, {}},
      {"mail_set_kelvo_config",
       false,
       kState,
       {{"kelvo_local_dir", Text, kOpt}, {"kelvo_cloud_token", Text, kOpt}}},
      {"mail_pick_attachment_files", kApp, kState, {}},
      {"mail_save_attachment", kApp, kState, {{"attachment_id", Text}, {"message_id", Text, kOpt}}},
      {"mail_save_all_attachments", kApp, kState, {{"message_id", Text}}},
      {"mail_save_draft",
       kApp,
       kState,
       {{"id", Text, kOpt},
        {"account_id", Text},
        {"compose_mode", Text, kOpt},
        {"reply_to_message_id", Text, kOpt},
        {"to", AddressList, kOpt},
        {"cc", AddressList, kOpt},
        {"bcc", AddressList, kOpt},
        {"subject", Text, kOpt},
        {"body_html", Text, kOpt},
        {"body_text", Text, kOpt},
        {"attachments", AttachmentList, kOpt},
        {"signature_id", Text, kOpt},
        {"in_reply_to", Text, kOpt},
        {"references", TextList, kOpt}}},
      {"mail_queue_send",
       kApp,
       kState,
       {{"account_id", Text},
        {"draft_id", Text, kOpt},
        {"to", AddressList},
        {"cc", AddressList, kOpt},
        {"bcc", AddressList, kOpt},
        {"subject", Text},
        {"body_html", Text, kOpt},
        {"body_text", Text, kOpt},
        {"in_reply_to", Text, kOpt},
        {"references", TextList, kOpt},
        {"attachments", AttachmentList, kOpt},
        {"undo_delay_secs", Count, kOpt}}},
      {"mail_cancel_outbox", kApp, kState, {{"outbox_id", Text}, {"dismiss", Bool, kOpt}}},
      {"mail_list_outbox",
       false,
       kState,
       {{"outbox_id", Text, kOpt},
        {"limit", Count, kOpt},
        {"before", Text, kOpt},
        {"with_total", Bool, kOpt}}},
  };
}

}  // namespace

// The local static is built on the first call, and the language makes that safe when several
// threads arrive together. The vector is constant afterwards, so addresses of its rows stay valid;
// the dispatcher relies on this when it carries a row's pointer into a pool task.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

// Scans the rows in order and returns the first match, so a second row with the same name would
// never be reached. The pointer leads into the shared table: callers must not free it, and must
// test it for null before use.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Adding a command: its row above, its body and registration line in its area's file, its test beside
// the area's others.
CommandBodies registered_command_bodies() {
  // One object passes through all the areas, each adding to what the earlier ones left. The names
  // they register must match the rows exactly, because a body without a row can't be dispatched.
  CommandBodies bodies;
  add_account_command_bodies(bodies);
  add_settings_command_bodies(bodies);
  add_signature_command_bodies(bodies);
  // The message-reading area receives the image proxy as a callable instead of naming it, so
  // another function from HTML to HTML can take its place without a change to that area.
  add_message_reading_command_bodies(bodies, [](std::string_view html) { return proxy_remote_images(html); });
  // The job starter is made once, here at registration, and not each time a command runs.
  add_message_action_command_bodies(bodies, mirror_job_starter());
  add_sync_command_bodies(bodies);
  add_compose_command_bodies(bodies);
  add_attachment_command_bodies(bodies);
  add_kelvo_command_bodies(bodies);
  return bodies;
}

}  // namespace zx::mail
