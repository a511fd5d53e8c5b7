#pragma once
// Which commands the pages may send over the IPC channel. The application's own commands from the
// program's own pages go to the dispatcher unchecked (it answers unknown names as not found); a page of
// any other origin reaches nothing, and no shell or plugin command ("plugin:{module}|{command}") is
// offered to the pages: events travel through the bridge's own listen message.
#include <optional>
#include <string>
#include <string_view>

namespace zx::shell {

// The refusal text "Command {name} not allowed by ACL", or none when the command may run.
std::optional<std::string> refuse_command(std::string_view name, bool from_own_page);

}  // namespace zx::shell
