#pragma once
// The scripts every window's top frame receives on each load of a local page.
#include <string_view>

namespace zx::shell {

// The private script world in which the shell's message handler lives: the page's own world, and
// every frame, cannot reach the handler; only the relay below can.
inline constexpr std::string_view kShellWorld = "zerbanix-shell";
inline constexpr std::string_view kShellHandler = "zxShell";

// Page world: defines window.__ZERBANIX_SHELL__ = {core: {invoke}, event: {listen}, ending: {beforeEnd,
// askBeforeEnd, holds}}. Requests are posted to the top window itself; only the relay of the private world
// carries them to the shell. `ending.beforeEnd(handler)` gives the page's answer before its window or the
// program ends: the handler gets {again} (the user asks again right after the window was kept) and
// answers, or promises, false to keep the window (what it holds could not be kept); the shell calls
// `ending.askBeforeEnd({again})`, in the page's own world, which promises true when the window may end. It
// asks only while the page says, with `ending.holds(true)`, that it holds something to keep, so that an end
// with nothing to keep waits for no page.
std::string_view page_api_script();

// Private world: relays requests of the top window's own page to the shell and answers back; offers
// window.__zxShellDeliver(name, payload) to the shell for events.
std::string_view relay_script();

// Private world: offers window.__zxFrameKey(init) to the shell, which dispatches a keydown with those
// fields on the page's focused frame element, so that it reaches the page's own handlers, only while a
// frame is the focused element (frame_keys.hpp).
std::string_view frame_key_script();

// Page world: sends clicks on mailto:, tel: and https: links to the new-window policy.
std::string_view link_click_init_script();

}  // namespace zx::shell
