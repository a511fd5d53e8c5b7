#include "shell/frame_keys.hpp"

#include <nlohmann/json.hpp>

#include "shell/bridge_scripts.hpp"
#include "shell/key_turns.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_origin.hpp"

namespace zx::shell {
namespace {

std::optional<std::string> dom_key_name(guint keyval) {
  if (keyval == GDK_KEY_Escape) return "Escape";
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character == 0 || g_unichar_iscntrl(character)) return std::nullopt;
  char text[8] = {};
  g_unichar_to_utf8(character, text);
  return std::string(text);
}

// Runs after the web view's own handler, which stops every key press the first time and hands it to the
// focused document; only a press that document left unused comes back here, emitted again for the
// window's accelerators. A press the page itself took (the focus in the page, however its focused element
// reads) therefore never comes here, and the page acts on it once. The keys typed after it wait until the
// page has had it (key_turns.hpp), so that they reach the field a shortcut focused.
gboolean on_unused_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_local_app_url(uri)) return FALSE;
  const std::optional<std::string> init =
      page_key_event_json(event->keyval, static_cast<GdkModifierType>(event->state));
  if (!init) return FALSE;
  const std::string script = "if (window.__zxFrameKey) window.__zxFrameKey(" + *init + ");";
  run_in_key_turn(view, event, script, std::string(kShellWorld));
  return FALSE;  // the window's accelerators still see the key
}

}  // namespace

std::optional<std::string> page_key_event_json(guint keyval, GdkModifierType state) {
  const std::optional<std::string> key = dom_key_name(keyval);
  if (!key) return std::nullopt;
  const nlohmann::json init = {{"key", *key},
                               {"ctrlKey", (state & GDK_CONTROL_MASK) != 0},
                               {"shiftKey", (state & GDK_SHIFT_MASK) != 0},
                               {"altKey", (state & GDK_MOD1_MASK) != 0},
                               {"metaKey", (state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0}};
  return init.dump();
}

void hand_frame_keys_to_page(WebKitWebView* view) {
  const std::string script(frame_key_script());
  const std::string world(kShellWorld);
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* const allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world.c_str(), allow_list, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
  webkit_user_script_unref(user_script);
  take_key_turns(view);
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(&on_unused_key_press), nullptr);
}

}  // namespace zx::shell
