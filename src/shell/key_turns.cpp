#include "shell/key_turns.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace zx::shell {
namespace {

constexpr const char* kTurnsKey = "zx-key-turns";
constexpr guint kTurnDeadlineMs = 1000;
// Evaluated after a key event was handed over, it answers once the web process has handled that event:
// both go down the same ordered channel, and so do the answers coming back.
constexpr char kAfterKeyScript[] = "0";

bool same_key_event(const GdkEvent* kept, const GdkEventKey* event) {
  if (kept == nullptr) return false;
  const GdkEventKey& key = kept->key;
  return key.type == event->type && key.time == event->time && key.keyval == event->keyval &&
         key.hardware_keycode == event->hardware_keycode && key.state == event->state;
}

// Key events of the window system reach the view from GDK's own event source. The web view emits a press
// again from elsewhere once the web process has left it unused, having set itself to pass the next press
// on to the window instead of the page: that emission must go on at once, or that setting is left for
// the next real key, and the copy held would reach the page a second time.
bool dispatched_by_window_system() {
  GSource* source = g_main_current_source();
  const char* name = source != nullptr ? g_source_get_name(source) : nullptr;
  return name != nullptr && g_str_has_prefix(name, "GDK");
}

struct KeyTurns {
  WebKitWebView* view = nullptr;
  std::uint64_t turn = 0;
  GdkEvent* in_turn = nullptr;  // the key event being settled; nothing between turns
  bool answered = false;
  bool giving_back = false;  // a waiting event is being given to the window again
  bool shadowed = false;     // another widget's grab (an open menu) takes the keys meanwhile
  int scripts_running = 0;
  std::deque<GdkEvent*> waiting;
  std::vector<std::function<void()>> on_settled;  // called once nothing is held or in turn
  guint ask_source = 0;
  guint deadline_source = 0;

  ~KeyTurns() {
    if (ask_source != 0) g_source_remove(ask_source);
    if (deadline_source != 0) g_source_remove(deadline_source);
    if (in_turn != nullptr) gdk_event_free(in_turn);
    for (GdkEvent* event : waiting) gdk_event_free(event);
  }
};

KeyTurns* turns_of(gpointer view) {
  return static_cast<KeyTurns*>(g_object_get_data(G_OBJECT(view), kTurnsKey));
}

gpointer turn_tag(std::uint64_t turn) {
  return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(turn));
}

bool is_current(const KeyTurns* turns, gpointer tag) {
  return turns != nullptr && turns->in_turn != nullptr && turn_tag(turns->turn) == tag;
}

void finish_evaluation(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);  // a page gone or a web process ended settles the key as well
}

bool settled(const KeyTurns* turns) {
  return turns->in_turn == nullptr && turns->waiting.empty();
}

void give_back_waiting(KeyTurns* turns) {
  // An event given back may reach no web view (the window's accelerators took it): the next one goes then.
  // One may also close the window: the view, and these turns with it, outlive the loop.
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(turns->view));
  while (turns->in_turn == nullptr && !turns->waiting.empty() && !turns->shadowed) {
    GdkEvent* next = turns->waiting.front();
    turns->waiting.pop_front();
    turns->giving_back = true;
    gtk_main_do_event(next);
    turns->giving_back = false;
    gdk_event_free(next);
  }
  if (settled(turns)) {
    for (const std::function<void()>& call : std::exchange(turns->on_settled, {})) call();
  }
  g_object_unref(view);
}

void end_turn(KeyTurns* turns) {
  if (turns->ask_source != 0) g_source_remove(turns->ask_source);
  if (turns->deadline_source != 0) g_source_remove(turns->deadline_source);
  turns->ask_source = turns->deadline_source = 0;
  if (turns->in_turn != nullptr) gdk_event_free(turns->in_turn);
  turns->in_turn = nullptr;
  give_back_waiting(turns);
}

// A menu's grab ending (the menu closed, its item chosen or not) gives the keys held meanwhile back first,
// before the chosen item acts: GTK tells the view before it activates the item.
void on_grab_notify(GtkWidget*, gboolean was_grabbed, gpointer data) {
  auto* turns = static_cast<KeyTurns*>(data);
  turns->shadowed = !was_grabbed;
  if (!turns->shadowed && turns->in_turn == nullptr) give_back_waiting(turns);
}

// One call of a waiter's `done`: by the keys settled or by its limit, whichever comes first.
struct SettledWaiter {
  std::function<void()> done;
  guint timer = 0;

  void call() {
    if (!done) return;
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    std::exchange(done, nullptr)();
  }
};
using Waiter = std::shared_ptr<SettledWaiter>;

void end_turn_if_settled(KeyTurns* turns) {
  if (turns->answered && turns->scripts_running == 0) end_turn(turns);
}

void on_answered(GObject* view, GAsyncResult* result, gpointer tag) {
  finish_evaluation(view, result);
  KeyTurns* turns = turns_of(view);
  if (!is_current(turns, tag)) return;
  turns->answered = true;
  end_turn_if_settled(turns);
}

gboolean ask_after_key(gpointer data) {
  auto* turns = static_cast<KeyTurns*>(data);
  turns->ask_source = 0;
  webkit_web_view_evaluate_javascript(turns->view, kAfterKeyScript, -1, nullptr, nullptr, nullptr,
                                      &on_answered, turn_tag(turns->turn));
  return G_SOURCE_REMOVE;
}

gboolean on_turn_deadline(gpointer data) {
  auto* turns = static_cast<KeyTurns*>(data);
  turns->deadline_source = 0;
  end_turn(turns);
  return G_SOURCE_REMOVE;
}

void begin_turn(KeyTurns* turns, const GdkEventKey* event) {
  turns->turn += 1;
  turns->in_turn = gdk_event_copy(reinterpret_cast<const GdkEvent*>(event));
  turns->answered = false;
  turns->scripts_running = 0;
  // The web view's own handler, after this one, hands the event over; the question follows it from the
  // main loop's next turn, ahead of any further input.
  turns->ask_source = g_idle_add_full(G_PRIORITY_HIGH, &ask_after_key, turns, nullptr);
  turns->deadline_source = g_timeout_add(kTurnDeadlineMs, &on_turn_deadline, turns);
}

// Connected before the web view's own handler, for presses and releases alike.
gboolean on_key_event(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* turns = static_cast<KeyTurns*>(data);
  // Only keys typed are taken in turns: anything else (chiefly a press emitted again, left unused by the
  // page, whatever turn it was typed in) goes on as it comes.
  if (!turns->giving_back && !dispatched_by_window_system()) return FALSE;
  if (turns->in_turn != nullptr) {
    turns->waiting.push_back(gdk_event_copy(reinterpret_cast<const GdkEvent*>(event)));
    return TRUE;
  }
  begin_turn(turns, event);
  return FALSE;
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer tag) {
  finish_evaluation(view, result);
  KeyTurns* turns = turns_of(view);
  if (!is_current(turns, tag)) return;
  turns->scripts_running -= 1;
  end_turn_if_settled(turns);
}

}  // namespace

void take_key_turns(WebKitWebView* view) {
  auto* turns = new KeyTurns{};
  turns->view = view;
  g_object_set_data_full(G_OBJECT(view), kTurnsKey, turns,
                         [](gpointer data) { delete static_cast<KeyTurns*>(data); });
  g_signal_connect(view, "key-press-event", G_CALLBACK(&on_key_event), turns);
  g_signal_connect(view, "key-release-event", G_CALLBACK(&on_key_event), turns);
  g_signal_connect(view, "grab-notify", G_CALLBACK(&on_grab_notify), turns);
}

void after_keys_settled(WebKitWebView* view, guint limit_ms, std::function<void()> done) {
  KeyTurns* turns = turns_of(view);
  if (turns == nullptr || settled(turns)) return done();
  auto waiter = std::make_shared<SettledWaiter>();
  waiter->done = std::move(done);
  waiter->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, limit_ms,
      [](gpointer data) -> gboolean {
        const Waiter& waiting = *static_cast<Waiter*>(data);
        waiting->timer = 0;  // this source ends as it returns
        waiting->call();
        return G_SOURCE_REMOVE;
      },
      new Waiter(waiter), [](gpointer data) { delete static_cast<Waiter*>(data); });
  turns->on_settled.push_back([waiter] { waiter->call(); });
}

void run_in_key_turn(WebKitWebView* view, const GdkEventKey* event, const std::string& script,
                     const std::string& world) {
  KeyTurns* turns = turns_of(view);
  const bool in_turn = turns != nullptr && same_key_event(turns->in_turn, event);
  GAsyncReadyCallback done = nullptr;
  gpointer tag = nullptr;
  if (in_turn) {
    turns->scripts_running += 1;
    done = &on_script_done;
    tag = turn_tag(turns->turn);
  }
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                      nullptr, nullptr, done, tag);
}

}  // namespace zx::shell
