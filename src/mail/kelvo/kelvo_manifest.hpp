#pragma once
// The manifest laid beside the files of one local hand-off, which the local edition of the
// document-sorting product reads: its members, their order and its exact layout are fixed.
#include <cstdint>
#include <string>
#include <vector>

#include "mail/records/message_dto.hpp"

namespace zx::mail {

struct KelvoIntakeManifest {
  std::string message_id;  // the message's local id, not its Message-ID header
  std::string from_email;
  std::string from_name;
  std::string subject;
  std::int64_t received_at = 0;
  std::int64_t exported_at = 0;
  std::vector<std::string> files;  // the data files' names in the folder, in writing order
};

KelvoIntakeManifest make_intake_manifest(const MessageDetailDto& message, std::int64_t exported_at,
                                         std::vector<std::string> files);

// Pretty-printed with two spaces per level, UTF-8 written as it is, no final line feed: {schema_version
// 1, source "zerbanix-mail-v2", message_id, from_email, from_name, subject, received_at, exported_at,
// files}.
std::string write_intake_manifest(const KelvoIntakeManifest& manifest);

}  // namespace zx::mail
