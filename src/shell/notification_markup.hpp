#pragma once
// Whether the desktop's notification server draws a notification's body as markup (its "body-markup"
// capability), asked once per server.
//
// The server is asked on the window's thread and may be slow: asking it before every notification would
// double what each one costs. So the answer is kept, and forgotten only when the name
// "org.freedesktop.Notifications" leaves its owner or another server takes it, which a watch on the
// session bus reports. Main thread only: the watch's reports come through the main loop.

namespace zx::shell {

// True when the current notification server draws the body as markup. The first call for a server asks
// it, waiting for its answer (at most the bus's default deadline); later calls answer at once. A server
// that could not be asked (none owns the name, or it did not answer) counts as drawing none, and is asked
// again at the next notification.
bool notification_server_draws_body_markup();

}  // namespace zx::shell
