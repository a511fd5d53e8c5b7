// Reading mail: the folder tree, the message list and the search box, then opening one message with its
// attachments, a whole conversation, and the user's request to show a message's blocked remote images.
// The list commands read the active database once and answer the store's records as they are; the store
// bounds the page sizes. Remote images are fetched by the backend proxy only, never by the page; a
// successful load is stored, so later openings show the images without network access.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "mail/commands/command_areas.hpp"
#include "mail/content/html_policy.hpp"
#include "mail/content/remote_images.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/records/message_dto.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_settings.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/message_views.hpp"
#include "mail/store/search/search.hpp"

namespace zx::mail {
namespace {

constexpr std::uint32_t kDefaultListLimit = 200;
constexpr std::uint32_t kDefaultSearchLimit = 150;

CommandResult list_folders_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto folders = list_folders(db, context.args.opt_text("account_id"));
  if (!folders) return std::unexpected(internal_error(std::move(folders.error())));
  return CommandJson(record_list_array(*folders, serialize_folder_dto));
}

CommandResult list_messages_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  const CommandArgs& args = context.args;
  auto page = list_messages_view(db, args.opt_text("view").value_or("unified"), args.opt_text("account_id"),
                                 args.opt_text("folder_id"), args.opt_text("filter").value_or("all"),
                                 args.opt<std::uint32_t>("limit").value_or(kDefaultListLimit),
                                 args.opt<std::uint32_t>("offset").value_or(0));
  if (!page) return std::unexpected(internal_error(std::move(page.error())));
  return CommandJson(serialize_message_page_dto(*page));
}

CommandResult search_messages_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  const CommandArgs& args = context.args;
  auto result = search_messages(db, args.text("query"), args.opt_text("account_id"),
                                args.opt_text("folder_id"), args.opt_text("filter").value_or("all"),
                                args.opt<std::uint32_t>("limit").value_or(kDefaultSearchLimit));
  if (!result) return std::unexpected(internal_error(std::move(result.error())));
  return CommandJson(serialize_search_result_dto(*result));
}

// The one remote image of the demo data's sample message; the demo load inlines it without any network.
constexpr std::string_view kDemoTrackingPixelUrl = "https://pixel.tracker.invalid/pixel.gif";
// A 1x1 opaque black PNG (8-bit grey with alpha).
constexpr std::string_view kDemoPixelDataUrl =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+A8AAQUBAScY42YAAAAASUVORK5CYII=";

CommandJson json_null() {
  return CommandJson(std::string("null"));
}

CommandJson detail_json(const MessageDetailDto& message) {
  return CommandJson(serialize_message_detail_dto(message));
}

void show_loaded_html(MessageDetailDto& message, std::string html) {
  message.body_html_sanitized = std::move(html);
  message.remote_images_allowed = true;
}

// Whether opening the message fetches its images by itself: blocked images, demo mode off, the policy
// trusts contacts, the sender is trusted, and there is an HTML body. Unreadable settings count as the
// defaults and a failed trust lookup as untrusted.
bool loads_automatically(const MailState& state, const MailDb& db, const MessageDetailDto& message) {
  if (message.remote_images_allowed || message.remote_images_count <= 0) return false;
  if (state.is_demo_mode()) return false;
  const AppSettingsDto settings = get_mail_settings(db).value_or(default_mail_settings());
  if (settings.remote_images_policy != "trusted_contacts") return false;
  if (!is_sender_trusted(db, message.from_email).value_or(false)) return false;
  return message.body_html_sanitized.has_value();
}

// The demo sample's tracking pixel becomes the inline pixel; everything else blocked is dropped by the
// sanitiser.
std::string load_demo_images(std::string html) {
  const std::string blocked =
      std::string(kRemoteSrcAttribute) + "=\"" + std::string(kDemoTrackingPixelUrl) + "\"";
  const std::string inline_pixel = "src=\"" + std::string(kDemoPixelDataUrl) + "\"";
  for (std::size_t at = html.find(blocked); at != std::string::npos;
       at = html.find(blocked, at + inline_pixel.size()))
    html.replace(at, blocked.size(), inline_pixel);
  return sanitize_html(html);
}

CommandResult get_message_detail_body(CommandContext& context, const RemoteImageProxy& proxy) {
  const MailDb db = context.state->active_db();
  auto found = get_message_detail(db, context.args.text("message_id"));
  if (!found) return std::unexpected(internal_error(std::move(found.error())));
  if (!*found) return json_null();
  MessageDetailDto message = std::move(**found);
  if (!loads_automatically(*context.state, db, message)) return detail_json(message);
  auto html = proxy(*message.body_html_sanitized);
  if (!html) return detail_json(message);
  // The answer carries the images even when keeping them fails; the next opening loads them again.
  (void)update_message_html(db, message.id, *html, true);
  show_loaded_html(message, std::move(*html));
  return detail_json(message);
}

CommandResult get_thread_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto messages = get_thread_messages(db, context.args.text("thread_id"));
  if (!messages) return std::unexpected(internal_error(std::move(messages.error())));
  return CommandJson(record_list_array(*messages, serialize_message_detail_dto));
}

CommandResult load_remote_images_body(CommandContext& context, const RemoteImageProxy& proxy) {
  const MailDb db = context.state->active_db();
  auto found = get_message_detail(db, context.args.text("message_id"));
  if (!found) return std::unexpected(internal_error(std::move(found.error())));
  if (!*found) return json_null();
  MessageDetailDto message = std::move(**found);
  // Trusting the sender is the user's choice on its own: it stays when the load below fails.
  if (context.args.opt_flag("trust_sender").value_or(false) && !message.from_email.empty())
    (void)trust_sender_images(db, message.from_email, message.from_name);
  if (!message.body_html_sanitized) return detail_json(message);

  std::string html;
  if (context.state->is_demo_mode()) {
    html = load_demo_images(*message.body_html_sanitized);
  } else {
    auto proxied = proxy(*message.body_html_sanitized);
    if (!proxied) return std::unexpected(new_command_error(kNetwork, std::move(proxied.error()), true));
    html = std::move(*proxied);
  }
  if (auto kept = update_message_html(db, message.id, html, true); !kept)
    return std::unexpected(internal_error(std::move(kept.error())));
  show_loaded_html(message, std::move(html));
  return detail_json(message);
}

}  // namespace

void add_message_reading_command_bodies(CommandBodies& bodies, RemoteImageProxy proxy) {
  bodies["mail_list_folders"] = list_folders_body;
  bodies["mail_list_messages"] = list_messages_body;
  bodies["mail_search_messages"] = search_messages_body;
  bodies["mail_get_message_detail"] = [proxy](CommandContext& context) {
    return get_message_detail_body(context, proxy);
  };
  bodies["mail_get_thread"] = get_thread_body;
  bodies["mail_load_remote_images"] = [proxy](CommandContext& context) {
    return load_remote_images_body(context, proxy);
  };
}

}  // namespace zx::mail
