#include "shell/window_ending.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <utility>

#include "shell/key_turns.hpp"
#include "shell/main_window.hpp"

namespace zx::shell {
namespace {

// The number of the round that last kept the window (a page's refusal, or no answer in time), or none.
constexpr const char* kKeptInRoundKey = "zx-end-kept-in-round";
// Set while the page is asked before it is left.
constexpr const char* kLeavingKey = "zx-leaving-page";
// The arguments of the call are local names of the script; WebKit passes numbers, not booleans.
constexpr std::string_view kAskScript =
    "const shell = window.__ZERBANIX_SHELL__;"
    "return shell && shell.ending ? await shell.ending.askBeforeEnd({ again: again === 1 }) : true;";

// How long an end waits for the keys typed before it to reach the page; each is settled within a second
// (key_turns.hpp), and a few typed back to back on a busy machine well within this.
constexpr guint kKeysLimitMs = 2000;
// A stop signal's end waits for them as long as its own limit leaves the page time to answer after them:
// the keys of a page slowed by the mail the sync stores meanwhile come in late, and once they are in, the
// page, as slow, keeps its composer within a few seconds.
constexpr guint kDesktopKeysLimitMs = static_cast<guint>(kDesktopEndLimit.count()) - 6000;

unsigned kept_in_round(GtkWindow* window) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), kKeptInRoundKey));
}

// One question to a page; answered once, by the page or by the limit, whichever comes first.
struct PageQuestion {
  std::function<void(PageAnswer)> done;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;

  PageQuestion() = default;
  PageQuestion(const PageQuestion&) = delete;
  PageQuestion& operator=(const PageQuestion&) = delete;
  ~PageQuestion() { g_object_unref(cancellable); }

  void answer(PageAnswer answer) {
    if (!done) return;
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    std::function<void(PageAnswer)> call = std::exchange(done, nullptr);
    call(answer);
  }
};
using Question = std::shared_ptr<PageQuestion>;

void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Question> question(static_cast<Question*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    const bool cut_by_the_limit = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    // A page that cannot be asked (still loading, its process gone) holds nothing to keep.
    if (!cut_by_the_limit) (*question)->answer(PageAnswer::MayEnd);
    return;
  }
  const bool keep = jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
  g_object_unref(value);
  (*question)->answer(keep ? PageAnswer::Keep : PageAnswer::MayEnd);
}

gboolean on_limit(gpointer data) {
  PageQuestion& question = **static_cast<Question*>(data);
  question.timer = 0;  // this source ends as it returns
  g_cancellable_cancel(question.cancellable);
  question.answer(PageAnswer::NoAnswer);
  return G_SOURCE_REMOVE;
}

void forget_question(gpointer data) {
  delete static_cast<Question*>(data);
}

bool contains(const std::vector<GtkWindow*>& windows, GtkWindow* window) {
  return std::ranges::find(windows, window) != windows.end();
}

// Asks the page of `window` and calls `done` once, on the main thread, within `limit`; the question waits
// for the keys typed before it, at most `keys_limit_ms`. `again`: the user asks again right after this
// window was kept, and the page may let go without saving.
void ask_page_before_end(GtkWindow* window, bool again, std::chrono::milliseconds limit, guint keys_limit_ms,
                         std::function<void(PageAnswer)> done) {
  WebKitWebView* view = window_web_view(window);
  if (view == nullptr) return done(PageAnswer::MayEnd);
  auto question = std::make_shared<PageQuestion>();
  question->done = std::move(done);
  question->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()), &on_limit,
                                       new Question(question), &forget_question);
  // An end from the menu or a signal comes beside the keys, not after them as Ctrl+Q does: the page is
  // asked once the keys typed before it are in, or the composition it keeps would miss the last of them.
  g_object_ref(view);
  after_keys_settled(view, keys_limit_ms, [view, question, again] {
    // The limit may have answered meanwhile.
    if (question->done) {
      // The call reads the arguments without taking them.
      GVariant* arguments = g_variant_ref_sink(g_variant_new_parsed("{'again': <%i>}", again ? 1 : 0));
      webkit_web_view_call_async_javascript_function(
          view, kAskScript.data(), static_cast<gssize>(kAskScript.size()), arguments, nullptr, nullptr,
          question->cancellable, &on_page_answer, new Question(question));
      g_variant_unref(arguments);
    }
    g_object_unref(view);
  });
}

}  // namespace

void after_typed_keys(GtkApplication* app, std::function<void()> done) {
  auto left = std::make_shared<int>(1);  // one more until every window is counted
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  auto one_done = [left, finish] {
    if (--*left == 0) (*finish)();
  };
  for (GList* item = gtk_application_get_windows(app); item != nullptr; item = item->next) {
    if (WebKitWebView* view = window_web_view(GTK_WINDOW(item->data))) {
      *left += 1;
      after_keys_settled(view, kDesktopKeysLimitMs, one_done);
    }
  }
  one_done();
}

WindowEnding::WindowEnding(Actions actions)
    : actions_(std::move(actions)), self_(std::make_shared<WindowEnding*>(this)) {}

WindowEnding::~WindowEnding() {
  *self_ = nullptr;
  if (round_) release(*round_);
}

void WindowEnding::release(const Round& round) {
  for (GtkWindow* window : round.asked) g_object_unref(window);
}

void WindowEnding::call_off() {
  if (!round_ || round_->forced || !round_->whole_program) return;
  release(*round_);
  round_.reset();
}

void WindowEnding::leave_page(GtkWindow* window, std::function<void()> leave) {
  if ((round_ && contains(round_->asked, window)) ||
      g_object_get_data(G_OBJECT(window), kLeavingKey) != nullptr)
    return;
  // A page that holds nothing to keep is left at once, as it always was.
  if (!actions_.holds_something(window)) return leave();
  const unsigned round = ++rounds_;
  const unsigned kept_in = kept_in_round(window);
  const bool again = kept_in != 0 && kept_in + 1 == round;
  g_object_set_data(G_OBJECT(window), kLeavingKey, GINT_TO_POINTER(1));
  g_object_ref(window);
  ask_page_before_end(window, again, kUserEndLimit, kKeysLimitMs,
                      [self = self_, round, window, again, leave = std::move(leave)](PageAnswer answer) {
                        g_object_set_data(G_OBJECT(window), kLeavingKey, nullptr);
                        // A window that ended meanwhile has no page left to leave.
                        const bool ending = *self == nullptr ||
                                            !gtk_widget_get_realized(GTK_WIDGET(window)) ||
                                            ((*self)->round_ && contains((*self)->round_->asked, window));
                        if (!ending && !keeps(window, round, again, answer)) leave();
                        g_object_unref(window);
                      });
}

bool WindowEnding::keeps(GtkWindow* window, unsigned round, bool again, PageAnswer answer) {
  const bool kept = answer == PageAnswer::Keep || (answer == PageAnswer::NoAnswer && !again);
  g_object_set_data(G_OBJECT(window), kKeptInRoundKey, GUINT_TO_POINTER(kept ? round : 0));
  return kept;
}

void WindowEnding::end_program(GtkApplication* app, EndAsker asker) {
  std::vector<GtkWindow*> windows;
  for (GList* item = gtk_application_get_windows(app); item != nullptr; item = item->next)
    windows.push_back(GTK_WINDOW(item->data));
  request(windows, true, asker);
}

void WindowEnding::watch(GtkWindow* window) {
  g_signal_connect(window, "delete-event", G_CALLBACK(&WindowEnding::on_delete), this);
}

gboolean WindowEnding::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  static_cast<WindowEnding*>(self)->request({GTK_WINDOW(widget)}, false, EndAsker::User);
  return TRUE;  // the window goes once its page has answered
}

void WindowEnding::request(const std::vector<GtkWindow*>& windows, bool whole_program, EndAsker asker) {
  if (!round_) {
    round_.emplace();
    round_->number = ++rounds_;
  }
  round_->whole_program = round_->whole_program || whole_program;
  // A stop signal that comes while the user's end waits for its pages waits no longer than its own limit.
  if (asker == EndAsker::Desktop && !round_->forced && round_->unanswered > 0)
    end_round_within(kDesktopEndLimit);
  round_->forced = round_->forced || asker == EndAsker::Desktop;
  // Counted as one more question until every window is asked: a page may answer at once.
  round_->unanswered += 1;
  for (GtkWindow* window : windows) {
    if (!contains(round_->asked, window)) ask(window, asker);
  }
  if (--round_->unanswered == 0) finish();
}

void WindowEnding::ask(GtkWindow* window, EndAsker asker) {
  g_object_ref(window);
  round_->asked.push_back(window);
  // A page that holds nothing to keep is not asked: its window goes at once, as it always did.
  if (!actions_.holds_something(window)) return;
  round_->unanswered += 1;
  const bool user = asker == EndAsker::User;
  const unsigned kept_in = kept_in_round(window);
  const bool again = user && kept_in != 0 && kept_in + 1 == round_->number;
  ask_page_before_end(window, again, user ? kUserEndLimit : kDesktopEndLimit,
                      user ? kKeysLimitMs : kDesktopKeysLimitMs,
                      [self = self_, round = round_->number, window, again](PageAnswer answer) {
                        if (*self != nullptr) (*self)->on_answer(round, window, again, answer);
                      });
}

void WindowEnding::end_round_within(std::chrono::milliseconds limit) {
  struct Due {
    std::shared_ptr<WindowEnding*> self;
    unsigned round;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        const Due& due = *static_cast<Due*>(data);
        WindowEnding* self = *due.self;
        // Answers still to come find the round over and are dropped.
        if (self != nullptr && self->round_ && self->round_->number == due.round) self->finish();
        return G_SOURCE_REMOVE;
      },
      new Due{self_, round_->number}, [](gpointer data) { delete static_cast<Due*>(data); });
}

// Asked again, a window that gives no answer is not kept a second time; a page that answers decides itself
// whether it may end without saving (what was typed since its refusal is saved first).
void WindowEnding::on_answer(unsigned round, GtkWindow* window, bool again, PageAnswer answer) {
  if (!round_ || round_->number != round) return;
  if (keeps(window, round, again, answer)) round_->kept.push_back(window);
  if (--round_->unanswered == 0) finish();
}

void WindowEnding::finish() {
  const Round round = std::move(*round_);
  round_.reset();
  const bool held = !round.forced && !round.kept.empty();
  if (held) {
    // The page shows the composition and why it was not kept; its window comes forward.
    for (GtkWindow* window : round.kept) gtk_window_present(window);
  }
  if (round.whole_program && !held) actions_.end_program();
  if (!round.whole_program) {
    // A stop signal always makes its round the whole program's, so nothing holds these windows but a page.
    for (GtkWindow* window : round.asked) {
      if (!contains(round.kept, window)) actions_.end_window(window);
    }
  }
  release(round);
}

}  // namespace zx::shell
