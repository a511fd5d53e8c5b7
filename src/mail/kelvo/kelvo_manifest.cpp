/*
 * Builds the JSON manifest of a local hand-off in two steps: one function gathers the message's
 * values, the other serialises them. Neither reads the clock or touches the disk, so the caller
 * supplies the export time and the names the files really got.
 */
#include "mail/kelvo/kelvo_manifest.hpp"

#include "core/json/writer.hpp"

namespace zx::mail {

KelvoIntakeManifest make_intake_manifest(const MessageDetailDto& message, std::int64_t exported_at,
                                         std::vector<std::string> files) {
  return {.message_id = message.id,
          .from_email = message.from_email,
          .from_name = message.from_name,
          .subject = message.subject,
          .received_at = message.received_at,
          .exported_at = exported_at,
          .files = std::move(files)};
}

std::string write_intake_manifest(const KelvoIntakeManifest& manifest) {
  const core::json::Ordered value{{"schema_version", 1u},
                                  {"source", "zerbanix-mail-v2"},
                                  {"message_id", manifest.message_id},
                                  {"from_email", manifest.from_email},
                                  {"from_name", manifest.from_name},
                                  {"subject", manifest.subject},
                                  {"received_at", manifest.received_at},
                                  {"exported_at", manifest.exported_at},
                                  {"files", manifest.files}};
  // With the replace handler, invalid UTF-8 in a subject or name becomes U+FFFD; the default
  // strict handler would throw instead.
  return value.dump(2, ' ', false, core::json::Ordered::error_handler_t::replace);
}

}  // namespace zx::mail
