// Folder lists, message lists, search, detail, threads, remote images, flags and moves: their command bodies
// join the table here.
#include "mail/commands/message_command_bodies.hpp"

#include "mail/commands/command_areas.hpp"
#include "mail/commands/message_action_commands.hpp"
#include "mail/content/image_proxy.hpp"

namespace zx::mail {

void add_message_command_bodies(CommandBodies& bodies) {
  add_message_list_command_bodies(bodies);
  add_message_detail_command_bodies(bodies, [](std::string_view html) { return proxy_remote_images(html); });
  add_message_action_command_bodies(bodies, mirror_job_starter());
}

}  // namespace zx::mail
