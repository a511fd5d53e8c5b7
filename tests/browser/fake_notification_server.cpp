// A desktop notification server for the page tests and the shell's: it owns org.freedesktop.Notifications
// on the session bus, says it draws bodies as markup, shows nothing, and prints one line "title<TAB>body"
// for every notification it is asked to show, as it was sent.
// It prints "ready" once it owns the name; the end of its standard input stops it.
// Options: --plain says it draws no markup; --note-capabilities also prints a line "GetCapabilities" for
// each question of its capabilities, in order with the notifications, and a line "answered GetCapabilities"
// once a late answer to it is sent; --answer-after-ms N answers every call N milliseconds late (a slow
// server), still taking the next calls meanwhile; --capabilities-after-ms N answers only the question of
// its capabilities N milliseconds late (a desktop still starting); --never-answer METHOD
// (GetCapabilities or Notify; given once for each) takes that call and never answers it, as a server that
// holds its name but hangs does; --replace takes the name from the server holding it, as a desktop's
// new notification server does (each lets the next one take it so, and ends when it loses it).
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

struct Options {
  bool plain = false;
  bool note_capabilities = false;
  guint answer_after_ms = 0;
  guint capabilities_after_ms = 0;
  bool replace = false;
  std::set<std::string, std::less<>> never_answered;
};

Options options;
guint32 shown = 0;

struct LateAnswer {
  GDBusMethodInvocation* invocation;
  GVariant* value;
};

// The line goes out once the answer has left for the bus, so that a test reading it may count on its
// caller getting the answer before anything it sends afterwards.
gboolean answer_now(gpointer data) {
  auto* late = static_cast<LateAnswer*>(data);
  const std::string method = g_dbus_method_invocation_get_method_name(late->invocation);
  GDBusConnection* bus = g_dbus_method_invocation_get_connection(late->invocation);
  g_dbus_method_invocation_return_value(late->invocation, late->value);
  if (late->value != nullptr) g_variant_unref(late->value);
  delete late;
  if (options.note_capabilities && method == "GetCapabilities") {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::printf("answered GetCapabilities\n");
    std::fflush(stdout);
  }
  return G_SOURCE_REMOVE;
}

guint answer_delay_ms(std::string_view method) {
  if (method == "GetCapabilities" && options.capabilities_after_ms != 0) return options.capabilities_after_ms;
  return options.answer_after_ms;
}

// A call never answered is kept without a reply: its caller waits out its own deadline.
void answer(GDBusMethodInvocation* invocation, GVariant* value) {
  const std::string_view method = g_dbus_method_invocation_get_method_name(invocation);
  if (options.never_answered.contains(method)) {
    if (value != nullptr) g_variant_unref(g_variant_ref_sink(value));
    return;
  }
  const guint delay_ms = answer_delay_ms(method);
  if (delay_ms == 0) return g_dbus_method_invocation_return_value(invocation, value);
  if (value != nullptr) g_variant_ref_sink(value);
  g_timeout_add(delay_ms, answer_now, new LateAnswer{invocation, value});
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string_view name(method);
  if (name == "Notify") {
    const gchar* title = nullptr;
    const gchar* body = nullptr;
    g_variant_get_child(args, 3, "&s", &title);
    g_variant_get_child(args, 4, "&s", &body);
    std::printf("%s\t%s\n", title, body);
    std::fflush(stdout);
    answer(invocation, g_variant_new("(u)", ++shown));
  } else if (name == "GetCapabilities") {
    if (options.note_capabilities) {
      std::printf("GetCapabilities\n");
      std::fflush(stdout);
    }
    // As the common servers do: a body, drawn as markup.
    const gchar* markup[] = {"body", "body-markup", nullptr};
    const gchar* plain[] = {"body", nullptr};
    answer(invocation, g_variant_new("(^as)", options.plain ? plain : markup));
  } else if (name == "GetServerInformation") {
    answer(invocation, g_variant_new("(ssss)", "zx-test", "zx", "1", "1.2"));
  } else {
    answer(invocation, nullptr);
  }
}

Options read_options(int argc, char** argv) {
  Options chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--plain") chosen.plain = true;
    if (arg == "--note-capabilities") chosen.note_capabilities = true;
    if (arg == "--replace") chosen.replace = true;
    if (arg == "--answer-after-ms" && i + 1 < argc)
      chosen.answer_after_ms = static_cast<guint>(std::strtoul(argv[++i], nullptr, 10));
    if (arg == "--capabilities-after-ms" && i + 1 < argc)
      chosen.capabilities_after_ms = static_cast<guint>(std::strtoul(argv[++i], nullptr, 10));
    if (arg == "--never-answer" && i + 1 < argc) chosen.never_answered.emplace(argv[++i]);
  }
  return chosen;
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean on_input_closed(GIOChannel*, GIOCondition, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  options = read_options(argc, argv);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto flags = static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT |
                                                     (options.replace ? G_BUS_NAME_OWNER_FLAGS_REPLACE : 0));
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", flags, on_bus,
                                     on_name, on_name_lost, loop, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_HUP | G_IO_IN | G_IO_ERR), on_input_closed, loop);
  g_main_loop_run(loop);
  g_io_channel_unref(input);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  return 0;
}
