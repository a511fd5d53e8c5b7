#pragma once
// How the program and its windows end when the user or the desktop asks: each page concerned first keeps
// what its composer holds, as closing the composer does, then its window goes. A page that could not keep
// it keeps its window when the user asked, so that the text can still be kept; asked again right after,
// it lets go. The desktop's stop (a signal) waits for the pages within its own limit and ends whatever
// they answer. Main thread only.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/db.hpp"

namespace zx::shell {

// How long an end waits for the pages; on a healthy disk they answer within milliseconds. The user's end
// outlasts the store's own wait for a database another program holds, so that such a save is answered,
// refused with its reason, while the window is still there. The desktop's stop waits for a page that is
// slow, not gone: a machine with several times more work than processors was seen to take 7 s over the
// keys and the save of a composition. A session's own stop allows far more before it kills what is left
// (90 s by default under systemd), and a page that never answers holds the logout no longer than this.
inline constexpr std::chrono::milliseconds kUserEndLimit{core::kBusyTimeoutMs + 1000};
inline constexpr std::chrono::milliseconds kDesktopEndLimit{15000};

enum class EndAsker {
  User,     // "Quitter" (the menu, Ctrl+Q, the tray) or a window's close button
  Desktop,  // a stop signal: the session ends
};

// A page's answer before its window ends.
enum class PageAnswer {
  MayEnd,    // nothing left to keep, or no page that keeps anything
  Keep,      // what it holds could not be kept; the page says why
  NoAnswer,  // none within the limit: a save may still be on its way
};

// Calls `done` once the keys typed in every window of `app` before now have reached their pages, or
// within a few seconds whatever is left: a window hidden first (a stop signal's end) takes no more keys.
void after_typed_keys(GtkApplication* app, std::function<void()> done);

class WindowEnding {
 public:
  struct Actions {
    std::function<void()> end_program;           // ends the event loop
    std::function<void(GtkWindow*)> end_window;  // destroys one window
    // Whether the window's page holds something to keep; a page that holds nothing is not asked.
    std::function<bool(GtkWindow*)> holds_something;
  };
  explicit WindowEnding(Actions actions);
  ~WindowEnding();
  WindowEnding(const WindowEnding&) = delete;
  WindowEnding& operator=(const WindowEnding&) = delete;

  // Every window of `app`, then the program.
  void end_program(GtkApplication* app, EndAsker asker);
  // Takes over the window's close button: the window goes once its page has answered.
  void watch(GtkWindow* window);
  // A link handed over by a second launch while the user's quit is under way: the user wants the program
  // after all, so nothing ends. A stop signal's end goes on.
  void call_off();
  // Before the shell puts another page, or the same one again, in the window ("Accueil", a reload, the
  // history): its page keeps what its composer holds as before the user's end of the window, then `leave`
  // runs. A refusal, or no answer in time, keeps the page as it is; asked again right after, it leaves.
  // Nothing is done for a window whose end or another leave is under way.
  void leave_page(GtkWindow* window, std::function<void()> leave);

 private:
  // One end under way: the windows asked, their answers, and what goes once every page has answered.
  // A request made meanwhile joins it.
  struct Round {
    unsigned number = 0;  // an answer names its round: one called off meanwhile is not this one
    bool whole_program = false;
    bool forced = false;  // a stop signal: the pages' answers do not hold it
    int unanswered = 0;
    std::vector<GtkWindow*> asked;  // each held until the round ends
    std::vector<GtkWindow*> kept;
  };

  void request(const std::vector<GtkWindow*>& windows, bool whole_program, EndAsker asker);
  // Whether the page's answer keeps the window (or its page), noted for the next question's `again`.
  static bool keeps(GtkWindow* window, unsigned round, bool again, PageAnswer answer);
  void ask(GtkWindow* window, EndAsker asker);
  void on_answer(unsigned round, GtkWindow* window, bool again, PageAnswer answer);
  void finish();
  // Ends the round under way after `limit` whatever its pages have answered by then.
  void end_round_within(std::chrono::milliseconds limit);
  void release(const Round& round);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);

  Actions actions_;
  std::optional<Round> round_;
  unsigned rounds_ = 0;  // ends and leaves of a page, so that "right after" means with nothing between
  std::shared_ptr<WindowEnding*> self_;  // answers that come after the application ended find it empty
};

}  // namespace zx::shell
