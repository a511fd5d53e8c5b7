/*
 * Hands one stored message with its chosen attachments to a local intake folder or to the cloud
 * service, and records the outcome on the message. send_to_kelvo drives it in a fixed order: load
 * the message, answer at once in demo mode, read the attachments' bytes, work out mode, folder and
 * token, choose a destination, hand over, then mark the message. The status is written only after
 * a success, so a refusal on the way leaves the message unmarked.
 */
#include "mail/kelvo/kelvo_handoff.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/blob_store.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/kelvo/kelvo_cloud_upload.hpp"
#include "mail/kelvo/kelvo_config.hpp"
#include "mail/kelvo/kelvo_intake.hpp"
#include "mail/store/mail_settings.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/message_detail.hpp"

namespace zx::mail {

std::string kelvo_message_text(const MessageDetailDto& message) {
  return fmt::format("De: {} <{}>\nObjet: {}\n\n{}", message.from_name, message.from_email, message.subject,
                     message.body_text);
}

namespace {

namespace fs = std::filesystem;

enum class Route { Local, Cloud };

struct Destination {
  Route route = Route::Local;
  fs::path folder;  // Local only
  IntakeFolder kind = IntakeFolder::Default;
};

Destination local_destination(const std::optional<fs::path>& intake, const fs::path& default_folder) {
  if (intake) return Destination{Route::Local, *intake, IntakeFolder::Configured};
  return Destination{Route::Local, default_folder, IntakeFolder::Default};
}

// No list means all files, an empty list means none. An inline attachment or one without a hash is
// left out even when its id is listed.
bool is_selected(const AttachmentDto& attachment, const std::optional<std::vector<std::string>>& ids) {
  if (attachment.is_inline || !attachment.sha256_hex) return false;
  return !ids || std::find(ids->begin(), ids->end(), attachment.id) != ids->end();
}

// Attachments whose content cannot be read are left out without a word: the text rendering or the
// other files still go.
std::vector<KelvoHandoffFile> collect_files(const MailState& state, const MessageDetailDto& message,
                                            const std::optional<std::vector<std::string>>& ids) {
  std::vector<KelvoHandoffFile> files;
  for (const AttachmentDto& attachment : message.attachments) {
    if (!is_selected(attachment, ids)) continue;
    auto bytes = core::read_blob_by_sha256(state.blobs_dir(), *attachment.sha256_hex);
    // Two layers are tested: a read that failed, and one that succeeded but holds no bytes object.
    if (!bytes || !*bytes) continue;
    files.push_back({attachment.filename, attachment.mime_type, std::move(**bytes)});
  }
  return files;
}

// A mode in the request wins over the setting, for this hand-off only; a blank one counts as not
// given.
std::string mode_of(const KelvoSendRequest& request, const AppSettingsDto& settings) {
  if (request.mode && !core::is_blank(*request.mode)) return *request.mode;
  return settings.kelvo_mode;
}

// "local" and "cloud" are matched exactly; any other mode picks by what is configured. A folder
// then wins over a token: both together give Local, a token alone gives Cloud, and neither gives
// Local with the default folder.
std::expected<Destination, CommandError> choose_destination(std::string_view mode,
                                                            const std::optional<fs::path>& intake,
                                                            bool has_token, const fs::path& default_folder) {
  if (mode == "local") return local_destination(intake, default_folder);
  if (mode == "cloud") {
    if (!has_token) {
      return std::unexpected(command_error_from_strs(kValidation,
                                                     "Jeton Kelvo Cloud absent dans le trousseau OS. Activez "
                                                     "Kelvo Cabinet local ou connectez Kelvo Cloud.",
                                                     false));
    }
    return Destination{Route::Cloud, {}};
  }
  if (intake || !has_token) return local_destination(intake, default_folder);
  return Destination{Route::Cloud, {}};
}

// Runs after the hand-over, so when the status cannot be stored the caller gets an error although
// the files have gone.
std::expected<KelvoSendResultDto, CommandError> mark_classified(const MailState& state, const std::string& id,
                                                                KelvoSendResultDto result) {
  if (auto stored = set_message_kelvo_status(state.active_db(), id, result.kelvo_status, result.document_id);
      !stored)
    return std::unexpected(internal_error(std::move(stored.error())));
  return result;
}

KelvoSendResultDto demo_result() {
  return {.ok = true,
          .kelvo_status = "classified",
          .document_id = "demo-kelvo-" + core::uuid_v7(),
          .destination = "demo",
          .message_fr = "Classe dans Kelvo (mode demonstration hors-ligne)."};
}

std::expected<KelvoSendResultDto, CommandError> hand_off(const Destination& destination,
                                                         const MessageDetailDto& message,
                                                         const std::vector<KelvoHandoffFile>& files,
                                                         const core::SecretString& token,
                                                         KelvoCloudService service) {
  if (destination.route == Route::Local) {
    auto dropped = drop_to_intake_folder(destination.folder, destination.kind, message, files);
    if (dropped) return std::move(*dropped);
    // A folder no hand-off may use is the setting's fault, as the other refused folders are.
    if (dropped.error().folder_refused)
      return std::unexpected(command_error_from_strs(kValidation, std::move(dropped.error().text), false));
    return std::unexpected(internal_error(std::move(dropped.error().text)));
  }
  auto uploaded = upload_to_kelvo_cloud(message, files, token, std::move(service));
  // The upload answers with a bare sentence, so each of its failures gets the same kNetwork kind,
  // whatever the cause.
  if (!uploaded) return std::unexpected(new_command_error(kNetwork, std::move(uploaded.error()), true));
  return std::move(*uploaded);
}

}  // namespace

std::expected<KelvoSendResultDto, CommandError> send_to_kelvo(MailState& state,
                                                              const KelvoSendRequest& request,
                                                              KelvoCloudService service) {
  auto found = get_message_detail(state.active_db(), request.message_id);
  if (!found) return std::unexpected(internal_error(std::move(found.error())));
  if (!found->has_value())
    return std::unexpected(command_error_from_strs(kValidation, "Message introuvable.", false));
  // A reference into found, which must therefore stay alive and unmoved until the end.
  const MessageDetailDto& message = **found;
  // Demo mode leaves before any attachment, setting or token is read, so nothing goes out; the
  // message is still marked, as after a real hand-off.
  if (state.is_demo_mode()) return mark_classified(state, message.id, demo_result());

  const std::vector<KelvoHandoffFile> files = collect_files(state, message, request.attachment_ids);
  // Settings that cannot be read do not stop the hand-off; the defaults stand in.
  const AppSettingsDto settings = get_mail_settings(state.active_db()).value_or(default_mail_settings());
  const std::string mode = mode_of(request, settings);
  // Only an upload asked for as such goes without the folder; any other hand-off would go there.
  auto intake = resolve_intake_dir(settings.kelvo_local_dir);
  // In cloud mode an unusable folder is passed over: the call below turns the error into no
  // folder, and choose_destination does not look at the folder for that mode.
  if (!intake && mode != "cloud")
    return std::unexpected(command_error_from_strs(kValidation, intake.error().text_fr, false));
  // A vault that cannot be read counts as one without a token; a stored empty token counts as one.
  const std::optional<core::SecretString> token =
      load_kelvo_cloud_token(state.vault()).value_or(std::nullopt);

  // A token that is stored but empty still counts here and can lead to the cloud route;
  // upload_to_kelvo_cloud then refuses it before sending anything.
  auto destination = choose_destination(mode, intake.value_or(std::nullopt), token.has_value(),
                                        state.data_dir() / kDefaultIntakeFolderName);
  if (!destination) return std::unexpected(std::move(destination.error()));
  // The local route needs no token, so an empty one stands in when there is none.
  auto result =
      hand_off(*destination, message, files, token.value_or(core::SecretString()), std::move(service));
  // A failed hand-off ends here, which leaves the message's stored status as it was.
  if (!result) return result;
  return mark_classified(state, message.id, std::move(*result));
}

}  // namespace zx::mail
