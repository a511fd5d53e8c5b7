#pragma once
// A page's hints to the network: <link rel=dns-prefetch> resolves a name and <link rel=preconnect>
// (also as an HTTP early hint) opens a connection before anything is asked, and neither is governed by
// the content-security policy. Mail HTML never reaches the page with such a link (both sanitisers drop
// it), but should one ever get into a frame it would tell a sender that the message was opened, so the
// web view does not act on them at all. Main thread only.
#include <webkit2/webkit2.h>

namespace zx::shell {

// Turns off WebKitGTK's run-time features behind these hints in `settings`; a feature this WebKitGTK
// does not know is skipped.
void turn_off_network_hints(WebKitSettings* settings);

}  // namespace zx::shell
