#pragma once
// WebKit hands a key event to the web process and sends the next one as soon as the first is answered. A
// press the focused document left unused comes back to the window only then, and what the shell does with
// it (the message frame's relay, frame_keys.hpp) reaches the page after the next key has already gone to
// the old focus: a word typed at once after a shortcut from the message body lost its first letter.
//
// A view that takes key turns therefore gives the web process one key event at a time. The next waits,
// held by the shell in the order typed, until the page has settled the one before: answered it, and run
// every script the shell started for it while it came back unused. A web process that answers nothing for
// a second no longer holds the keys back. While a grab of another widget (a menu opened from the menu bar
// or by a right-click) shadows the view, the keys held wait: given back then, they would reach the menu
// and be lost to the page. Main thread only.
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace zx::shell {

// Makes `view` take key turns as said above, for as long as it lives. Call once per view.
void take_key_turns(WebKitWebView* view);

// Calls `done` once, on the main thread: at once when no key is held or being settled, else when every key
// typed so far has been settled by the page, or after `limit` whatever is left. Keys typed before a
// question to the page (the end's, which can come from the menu or a signal rather than a key) are then in.
void after_keys_settled(WebKitWebView* view, guint limit_ms, std::function<void()> done);

// Runs `script` in the script world `world` of `view`'s page. When `event` is the key event whose turn it
// is (its emission again, for a press the page left unused), the next key waits for the script's end.
void run_in_key_turn(WebKitWebView* view, const GdkEventKey* event, const std::string& script,
                     const std::string& world);

}  // namespace zx::shell
