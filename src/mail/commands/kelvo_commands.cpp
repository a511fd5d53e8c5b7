// The bodies of the bridge to the document-sorting product: its configuration and the hand-off.
#include <string>
#include <vector>

#include "mail/commands/command_areas.hpp"
#include "mail/kelvo/kelvo_config.hpp"
#include "mail/kelvo/kelvo_handoff.hpp"
#include "mail/records/command_results.hpp"

namespace zx::mail {
namespace {

// Shared ending of the three configuration commands, so each of them answers with a whole
// serialized configuration or with the callee's own error, moved through unchanged.
CommandResult config_answer(std::expected<KelvoConfigDto, CommandError> config) {
  // Must come before the dereference below: reading the value of an expected that holds an error
  // is undefined behaviour.
  if (!config) return std::unexpected(std::move(config.error()));
  return serialize_kelvo_config(*config);
}

CommandResult get_kelvo_config_body(CommandContext& context) {
  return config_answer(get_kelvo_config(*context.state));
}

CommandResult set_kelvo_config_body(CommandContext& context) {
  // Both settings are read as optionals, so an absent one reaches set_kelvo_config as absent, with
  // no default filled in here.
  return config_answer(set_kelvo_config(*context.state, context.args.opt_text("kelvo_local_dir"),
                                        context.args.opt_text("kelvo_cloud_token")));
}

CommandResult pick_kelvo_folder_body(CommandContext& context) {
  return config_answer(pick_kelvo_folder(*context.state, *context.app));
}

CommandResult send_to_kelvo_body(CommandContext& context) {
  // Only the message id is read as a plain value; a missing attachment list or mode stays
  // distinguishable from an empty one for send_to_kelvo.
  const KelvoSendRequest request{
      .message_id = context.args.text("message_id"),
      .attachment_ids = context.args.opt<std::vector<std::string>>("attachment_ids"),
      .mode = context.args.opt_text("mode")};
  auto result = send_to_kelvo(*context.state, request);
  if (!result) return std::unexpected(std::move(result.error()));
  return serialize_kelvo_send_result(*result);
}

}  // namespace

// Assigning by key means a body already stored under one of these names is replaced.
void add_kelvo_command_bodies(CommandBodies& bodies) {
  bodies["mail_send_to_kelvo"] = send_to_kelvo_body;
  bodies["mail_get_kelvo_config"] = get_kelvo_config_body;
  bodies["mail_set_kelvo_config"] = set_kelvo_config_body;
  bodies["mail_pick_kelvo_folder"] = pick_kelvo_folder_body;
}

}  // namespace zx::mail
