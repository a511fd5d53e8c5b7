#pragma once
// The local page origin: a custom scheme, registered as secure, answering from the embedded asset table.
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"

namespace zx::shell {

// `context` must outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace zx::shell
