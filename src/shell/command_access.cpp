/*
 * Lets a command through only when it comes from an own page and its name lacks the "plugin:"
 * prefix.
 */
#include "shell/command_access.hpp"

namespace zx::shell {

std::optional<std::string> refuse_command(std::string_view name, bool from_own_page) {
  const bool application_command = !name.starts_with("plugin:");
  if (application_command && from_own_page) return std::nullopt;
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace zx::shell
