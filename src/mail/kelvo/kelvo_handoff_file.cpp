/*
 * Formats sender, subject and body into one string; an empty field still leaves its label in
 * place.
 */
#include "mail/kelvo/kelvo_handoff_file.hpp"

#include <fmt/format.h>

namespace zx::mail {

std::string kelvo_message_text(const MessageDetailDto& message) {
  return fmt::format("De: {} <{}>\nObjet: {}\n\n{}", message.from_name, message.from_email, message.subject,
                     message.body_text);
}

}  // namespace zx::mail
