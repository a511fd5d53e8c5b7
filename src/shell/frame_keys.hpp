#pragma once
// Keys pressed while the focus is inside a frame of a page (the reader's sandboxed message frame) go
// to the frame's own document and never reach the page's key handlers: the page cannot listen to a
// sandboxed frame at all. The web view therefore hands the page's top document a copy of each key press
// that the focused document left unused, which the top document dispatches to the page only while a
// frame is its focused element. A press the page took itself is never copied, even where its focused
// element still reads as the frame. The frame gets each key first, so selecting, copying and scrolling
// the message's text work as before.
// Main thread only.
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace zx::shell {

// The keydown fields ("key", "ctrlKey", "shiftKey", "altKey", "metaKey") of a key press as a JSON
// object, or nothing for a key the page's handlers never use (a modifier alone, arrows, function keys):
// the page gets printable characters, with or without modifiers, and Escape.
std::optional<std::string> page_key_event_json(guint keyval, GdkModifierType state);

// Hands the key presses of `view` to its local page as said above: adds the page's side
// (bridge_scripts.hpp) to the view's content manager and listens to the view's key presses.
void hand_frame_keys_to_page(WebKitWebView* view);

}  // namespace zx::shell
