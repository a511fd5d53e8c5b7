#pragma once
// The message area's bodies in two groups, so that tests can give the detail commands an image proxy
// that reaches a loopback server instead of the Internet.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "mail/state/command_body.hpp"

namespace zx::mail {

// Fetches the blocked remote images of a sanitised body and answers the body with them inline, or the
// proxy's failure text (proxy_remote_images in production).
using RemoteImageProxy = std::function<std::expected<std::string, std::string>(std::string_view html)>;

// Folder tree, message list, search.
void add_message_list_command_bodies(CommandBodies& bodies);

// Message detail, thread, explicit load of remote images.
void add_message_detail_command_bodies(CommandBodies& bodies, RemoteImageProxy proxy);

}  // namespace zx::mail
