#pragma once
// The window's right-click menu: the program's own, in French, built anew for each right-click from what is
// under the pointer, never the web engine's (which offers downloads, reloads, navigation and new windows
// that bypass the rule that a link only ever reaches the desktop's handlers). Main thread only.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace zx::shell {

struct WindowServices;

// What was right-clicked, as the web engine found it (in the page or in the reader's frame).
struct ContextTarget {
  std::string link;  // the link's address, empty for none
  bool editable = false;
  bool selection = false;
};

enum class ContextItem { OpenLink, CopyLinkAddress, Cut, Copy, Paste, SelectAll };

// The items offered, in order; none means no menu at all. Text being written gets the editing items only:
// a link in it is clicked to put the caret in it, so it is not followed from the menu either.
std::vector<ContextItem> context_menu_items(const ContextTarget& target);

// Replaces the engine's menu of `view` with the program's own; "Ouvrir le lien" takes the decision a click
// takes, through `services` (which outlive the view).
void use_own_context_menu(WebKitWebView* view, WindowServices& services);

}  // namespace zx::shell
