#pragma once
// Whether the desktop's notification server draws a notification's body as markup (its "body-markup"
// capability), asked once per server and never waited for.
//
// A server may be slow or hold its name without ever answering, and the window's thread must not wait on
// it: the question is asked asynchronously, within kNotificationQuestionLimit, and what depends on the
// answer runs once it has come. The answer is kept, and so is a question that failed: neither is asked
// again until the name "org.freedesktop.Notifications" leaves its owner or another server takes it, which
// a watch on the session bus reports. Main thread only: the answers and the watch's reports come through
// the main loop.
#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace zx::shell {

// A server that runs answers within milliseconds, one the bus starts for the question within a second or
// two; past this, the notification waiting for the answer goes without it.
inline constexpr std::chrono::milliseconds kNotificationQuestionLimit{5000};

// Calls `then` with whether the current notification server draws the body as markup: at once when its
// answer is known, else from the main loop once it has answered. A server that could not be asked (none
// owns the name, or it did not answer within the limit) counts as drawing none. Calls made while a
// question is out are answered in their order, with that question's answer.
void when_notification_markup_known(GDBusConnection* bus, std::function<void(bool draws_markup)> then);

}  // namespace zx::shell
