#include "mail/commands/settings_signature_commands.hpp"

#include "core/text.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/commands/settings_command_answers.hpp"
#include "mail/content/remote_images.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/signatures_store.hpp"
#include "mail/store/store_support.hpp"

namespace zx::mail {
namespace {

core::json::Ordered signature_list(const std::vector<SignatureDto>& signatures) {
  return record_list_array(signatures, serialize_signature_dto);
}

CommandResult list_signatures_body(CommandContext& context) {
  return answer_store(list_signatures(context.state->active_db(), context.args.opt_text("account_id")),
                      signature_list);
}

// Blank ids and accounts are left to the store (a new signature, a shared one). An HTML body given as
// empty text stays empty: only a missing one is made from the text.
SignatureInput signature_input(const CommandArgs& args) {
  const std::string& text = args.text("body_text");
  return SignatureInput{.id = args.opt_text("id"),
                        .account_id = args.opt_text("account_id"),
                        .name = args.text("name"),
                        .body_html = args.opt_text("body_html").value_or(signature_html_from_text(text)),
                        .body_text = text,
                        .is_default_new = args.opt_flag("is_default_new").value_or(false),
                        .is_default_reply = args.opt_flag("is_default_reply").value_or(false)};
}

CommandResult save_signature_body(CommandContext& context) {
  if (core::trim(context.args.text("name")).empty())
    return std::unexpected(new_command_error(kValidation, "Le nom de la signature est requis.", false));
  const HtmlSanitizer sanitize = [](std::string_view html) { return sanitize_html(html); };
  const MailDb db = context.state->active_db();
  const SignatureInput input = signature_input(context.args);
  auto saved = upsert_signature(db, input, sanitize);
  // The database refuses a signature of an account it does not hold; retrying would not help, and its
  // own text means nothing to the user.
  if (!saved && given(input.account_id)) {
    auto account = get_account(db, *input.account_id);
    if (account && !*account)
      return std::unexpected(new_command_error(kValidation, "Compte de la signature introuvable.", false));
  }
  return answer_store(std::move(saved), serialize_signature_dto);
}

CommandResult delete_signature_body(CommandContext& context) {
  return acknowledge_store(delete_signature(context.state->active_db(), context.args.text("signature_id")));
}

}  // namespace

std::string signature_html_from_text(std::string_view text) {
  return "<p>" + core::html_from_plain_text(text) + "</p>";
}

void add_signature_command_bodies(CommandBodies& bodies) {
  bodies["mail_list_signatures"] = list_signatures_body;
  bodies["mail_save_signature"] = save_signature_body;
  bodies["mail_delete_signature"] = delete_signature_body;
}

}  // namespace zx::mail
