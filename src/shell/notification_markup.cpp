#include "shell/notification_markup.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zx::shell {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

// What is known of the name's current owner. Main thread only.
struct KnownServer {
  guint watch = 0;
  // None before the watch's first report; empty while no server owns the name.
  std::optional<std::string> owner;
  // Moves on with each new owner, so that an answer that comes after its server left is not taken for
  // the next one's.
  std::size_t owner_number = 0;
  // The current owner's answer, once it has given it.
  std::optional<bool> draws_markup;
  // The owner the last question went to, while it is out.
  std::optional<std::size_t> asked_owner;
  // The current owner let a question pass the hold: notifications no longer wait for its answer.
  bool past_the_hold = false;
  std::vector<std::function<void(bool)>> waiting;
  guint hold = 0;
};

// Kept for the whole process, as its watch: a notification may come at any time.
KnownServer& known_server() {
  static KnownServer known;
  return known;
}

void release_waiting(KnownServer& known, bool may_draw_markup) {
  if (known.hold != 0) g_source_remove(std::exchange(known.hold, 0U));
  for (std::function<void(bool)>& then : std::exchange(known.waiting, {})) then(may_draw_markup);
}

// A notification waiting on the owner that left goes out escaped: what the next owner draws is not
// known yet.
void forget_the_owner(KnownServer& known) {
  known.draws_markup.reset();
  known.past_the_hold = false;
  ++known.owner_number;
  release_waiting(known, true);
}

// The watch's first report names the owner the first question reached (none at all, maybe), or one that
// took the name after it and is reported again later: the watch's own question to the bus went out before
// it. Only a change after that first report makes what is known stale.
void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
  KnownServer& known = known_server();
  if (known.owner && *known.owner != owner) forget_the_owner(known);
  known.owner = owner;
}

void on_owner_vanished(GDBusConnection*, const gchar*, gpointer) {
  KnownServer& known = known_server();
  if (known.owner) forget_the_owner(known);
  known.owner = std::string();
}

gboolean on_hold_passed(gpointer) {
  KnownServer& known = known_server();
  known.hold = 0;
  known.past_the_hold = true;
  release_waiting(known, true);
  return G_SOURCE_REMOVE;
}

bool lists_body_markup(GVariant* capabilities_answer) {
  const gchar** capabilities = nullptr;
  g_variant_get(capabilities_answer, "(^a&s)", &capabilities);
  const bool draws = capabilities != nullptr && g_strv_contains(capabilities, "body-markup");
  g_free(capabilities);
  return draws;
}

// A failed question (no owner, an error, no answer within its limit) leaves the owner unknown: what waits
// goes out escaped and the next notification asks again.
void on_capabilities(GObject* bus, GAsyncResult* result, gpointer asked_owner_number) {
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  std::optional<bool> draws;
  if (answer != nullptr) draws = lists_body_markup(answer);
  if (answer != nullptr) g_variant_unref(answer);
  KnownServer& known = known_server();
  const std::size_t asked = GPOINTER_TO_SIZE(asked_owner_number);
  if (known.asked_owner == asked) known.asked_owner.reset();
  if (asked != known.owner_number) return;  // a server gone: what waits is the next one's
  if (draws) known.draws_markup = draws;
  release_waiting(known, draws.value_or(true));
}

// The notification specification's GetCapabilities.
void ask_capabilities(GDBusConnection* bus, KnownServer& known) {
  known.asked_owner = known.owner_number;
  g_dbus_connection_call(bus, kServerName, kServerPath, kServerName, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(kNotificationQuestionLimit.count()), nullptr, &on_capabilities,
                         GSIZE_TO_POINTER(known.owner_number));
}

}  // namespace

void when_notification_markup_known(GDBusConnection* bus, std::function<void(bool may_draw_markup)> then) {
  KnownServer& known = known_server();
  if (known.watch == 0) {
    known.watch = g_bus_watch_name_on_connection(bus, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &on_owner_appeared, &on_owner_vanished, nullptr, nullptr);
  }
  if (known.draws_markup) return then(*known.draws_markup);
  if (known.asked_owner != known.owner_number) ask_capabilities(bus, known);
  if (known.past_the_hold) return then(true);
  known.waiting.push_back(std::move(then));
  if (known.hold == 0) {
    known.hold = g_timeout_add(static_cast<guint>(kNotificationHoldLimit.count()), &on_hold_passed, nullptr);
  }
}

}  // namespace zx::shell
