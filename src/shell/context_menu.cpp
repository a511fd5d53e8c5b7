/*
 * Replaces the web view's right-click menu with a short one chosen from what was clicked. The hit
 * test is reduced to a link, an editable flag and a selection flag; from these context_menu_items
 * picks the entries, and each is then built either as a stock action of the engine or, for opening
 * a link, as an action of the program's own. That action passes its address through the new-window
 * policy before anything is opened.
 */
#include "shell/context_menu.hpp"

#include "shell/main_window.hpp"
#include "shell/navigation_policy.hpp"

namespace zx::shell {
namespace {

ContextTarget target_of(WebKitHitTestResult* hit) {
  ContextTarget target;
  if (webkit_hit_test_result_context_is_link(hit)) {
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    // A missing address becomes the empty string, which context_menu_items treats as no link.
    target.link = link != nullptr ? link : "";
  }
  target.editable = webkit_hit_test_result_context_is_editable(hit);
  target.selection = webkit_hit_test_result_context_is_selection(hit);
  return target;
}

void on_open_link(GSimpleAction*, GVariant* parameter, gpointer data) {
  const std::string url = g_variant_get_string(parameter, nullptr);
  // As a click on the link: https to the browser, mailto and tel to their handlers, anything else nowhere.
  if (decide_new_window(url) == NavigationDecision::OpenExternal)
    open_external_rate_limited(*static_cast<WindowServices*>(data), url);
}

WebKitContextMenuItem* open_link_item(const std::string& link, WindowServices& services) {
  GSimpleAction* action = g_simple_action_new("zx-open-link", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(&on_open_link), &services);
  // The address travels as the action's string parameter, matching the type the action was created
  // with, so on_open_link reads it from there and needs no state of its own.
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action), "Ouvrir le lien",
                                                                          g_variant_new_string(link.c_str()));
  // The menu item holds its own reference to the action, so only the local one is given up here.
  g_object_unref(action);
  return item;
}

// The engine's own actions, each safe and acting where the right-click was: its frame, its field.
WebKitContextMenuItem* stock_item(WebKitContextMenuAction action, const char* label) {
  return webkit_context_menu_item_new_from_stock_action_with_label(action, label);
}

WebKitContextMenuItem* menu_item(ContextItem item, const ContextTarget& target, WindowServices& services) {
  switch (item) {
    case ContextItem::OpenLink:
      return open_link_item(target.link, services);
    case ContextItem::CopyLinkAddress:
      return stock_item(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Copier l'adresse du lien");
    case ContextItem::Cut:
      return stock_item(WEBKIT_CONTEXT_MENU_ACTION_CUT, "Couper");
    case ContextItem::Copy:
      return stock_item(WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copier");
    case ContextItem::Paste:
      return stock_item(WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Coller");
    case ContextItem::SelectAll:
      return stock_item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Tout sélectionner");
  }
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  const ContextTarget target = target_of(hit);
  const std::vector<ContextItem> items = context_menu_items(target);
  // This happens, for example, on plain text with nothing selected.
  if (items.empty()) return TRUE;  // handled: no menu at all
  // The engine's items are never filtered, only replaced: one it adds later cannot slip through.
  webkit_context_menu_remove_all(menu);
  for (ContextItem item : items)
    webkit_context_menu_append(menu, menu_item(item, target, *static_cast<WindowServices*>(data)));
  return FALSE;
}

}  // namespace

std::vector<ContextItem> context_menu_items(const ContextTarget& target) {
  // Editing comes first: a right-click on a link inside a field being written offers the four
  // editing entries and neither of the link ones.
  if (target.editable)
    return {ContextItem::Cut, ContextItem::Copy, ContextItem::Paste, ContextItem::SelectAll};
  std::vector<ContextItem> items;
  if (!target.link.empty()) items = {ContextItem::OpenLink, ContextItem::CopyLinkAddress};
  // A selected link outside a field gets three entries: open, copy address, copy.
  if (target.selection) items.push_back(ContextItem::Copy);
  return items;
}

// The signal keeps only the address of `services`, so it must stay alive as long as the view can
// raise a menu or an open-link action can fire.
void use_own_context_menu(WebKitWebView* view, WindowServices& services) {
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), &services);
}

}  // namespace zx::shell
