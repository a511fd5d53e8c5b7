#include "shell/notification_markup.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>

namespace zx::shell {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

// The answer of the name's current owner, and that owner as the watch last reported it (empty before its
// first report and while no server owns the name). Main thread only.
struct KnownServer {
  guint watch = 0;
  std::string owner;
  std::optional<bool> draws_markup;
};

// Kept for the whole process, as its watch: a notification may come at any time.
KnownServer& known_server() {
  static KnownServer known;
  return known;
}

// The watch's first report names the server the first question reached, since the watch's own question
// to the bus went out before it: only a later owner makes the answer stale.
void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
  KnownServer& known = known_server();
  if (!known.owner.empty() && known.owner != owner) known.draws_markup.reset();
  known.owner = owner;
}

void on_owner_vanished(GDBusConnection*, const gchar*, gpointer) {
  KnownServer& known = known_server();
  known.owner.clear();
  known.draws_markup.reset();
}

// The notification specification's GetCapabilities; nothing when no server answers. Waits at most the
// bus's default deadline, as the notification's own call does.
std::optional<bool> ask_draws_markup(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerName, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (answer == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const gchar** capabilities = nullptr;
  g_variant_get(answer, "(^a&s)", &capabilities);
  const bool draws = capabilities != nullptr && g_strv_contains(capabilities, "body-markup");
  g_free(capabilities);
  g_variant_unref(answer);
  return draws;
}

}  // namespace

bool notification_server_draws_body_markup() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  KnownServer& known = known_server();
  if (known.watch == 0) {
    known.watch = g_bus_watch_name_on_connection(bus, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 on_owner_appeared, on_owner_vanished, nullptr, nullptr);
  }
  if (!known.draws_markup) known.draws_markup = ask_draws_markup(bus);
  g_object_unref(bus);
  return known.draws_markup.value_or(false);
}

}  // namespace zx::shell
