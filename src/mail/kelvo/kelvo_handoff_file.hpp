#pragma once
// What a hand-off to the document-sorting product carries: the files of one message, or, when it has
// none, one plain-text rendering of the message.
#include <string>

#include "mail/records/message_dto.hpp"

namespace zx::mail {

struct KelvoHandoffFile {
  std::string filename;   // the attachment's name as stored, not yet made safe
  std::string mime_type;  // as stored, possibly empty
  std::string bytes;      // the whole content
};

// "De: {from_name} <{from_email}>\nObjet: {subject}\n\n{body_text}".
std::string kelvo_message_text(const MessageDetailDto& message);

}  // namespace zx::mail
