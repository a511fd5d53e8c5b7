#pragma once
// Whether the desktop's notification server may draw a notification's body as markup (its "body-markup"
// capability), asked once per server and never waited for by the window.
//
// A server may be slow (a desktop still starting) or hold its name without ever answering, and the
// window's thread must not wait on it: the question is asked asynchronously, and a notification waits for
// the answer at most kNotificationHoldLimit, from the main loop. Until the server has answered, it may
// draw markup: a body that goes out meanwhile is escaped, so that a stranger's subject is never drawn as
// markup. The answer is kept whenever it comes within kNotificationQuestionLimit, until the name
// "org.freedesktop.Notifications" leaves its owner or another server takes it, which a watch on the
// session bus reports. A question that ended without an answer is asked again at the next notification,
// which does not wait for it once a question of that server went past the hold. Main thread only: the
// answers and the watch's reports come through the main loop.
#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace zx::shell {

// A server that runs answers within milliseconds, one the bus starts for the question within a second or
// two; past this, the notification waiting for the answer goes out escaped, and later ones do not wait.
inline constexpr std::chrono::milliseconds kNotificationHoldLimit{5000};
// A desktop still starting may answer long after the hold: its answer is still taken until this limit,
// past which the question counts as lost and is asked again at a later notification.
inline constexpr std::chrono::milliseconds kNotificationQuestionLimit{25000};

// Calls `then` with whether the current notification server may draw the body as markup: false only once
// it has said it draws none. At once when its answer is known or a question of it already went past the
// hold; else from the main loop, with its answer once it has come, or with true when the question fails,
// the hold passes or the name changes owner first. Calls waiting together are answered in their order.
void when_notification_markup_known(GDBusConnection* bus, std::function<void(bool may_draw_markup)> then);

}  // namespace zx::shell
