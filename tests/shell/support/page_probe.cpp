/*
 * Polls a page from the GLib main loop until a script expression gives text or the polls run out,
 * then quits the application. At most one evaluation is under way at a time; its callback either
 * finishes the probe or leaves the timer to try again. A source_ of zero means that the timer is
 * gone and must not be removed again.
 */
#include "shell/support/page_probe.hpp"

#include <memory>

#include "shell/main_window.hpp"

namespace zx::shell::testing {
namespace {

constexpr int kPollMs = 100;

}  // namespace

// The deadline becomes a number of polls: 60 s gives 60 * 1000 / 100 = 600.
PageProbe::PageProbe(Application& app, std::string expression, int deadline_seconds)
    : app_(app), expression_(std::move(expression)), polls_left_(deadline_seconds * 1000 / kPollMs) {
  source_ = g_timeout_add(kPollMs, &PageProbe::poll, this);
}

PageProbe::~PageProbe() {
  if (source_ != 0) g_source_remove(source_);
}

void PageProbe::finish(std::string result) {
  result_ = std::move(result);
  g_application_quit(G_APPLICATION(app_.gtk_app()));
}

int PageProbe::poll(void* data) {
  auto* self = static_cast<PageProbe*>(data);
  if (--self->polls_left_ <= 0) {
    // G_SOURCE_REMOVE destroys the timer, so its id is cleared for the destructor.
    self->source_ = 0;
    self->finish("");
    return G_SOURCE_REMOVE;
  }
  GtkWindow* window = find_window(self->app_.gtk_app(), kMainLabel);
  if (window == nullptr || self->evaluating_) return G_SOURCE_CONTINUE;
  self->evaluating_ = true;
  // The || '' turns null, undefined, false and 0 into an empty text, which counts as no result
  // yet.
  const std::string script = "String((" + self->expression_ + ") || '')";
  webkit_web_view_evaluate_javascript(
      window_web_view(window), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer probe_data) {
        auto* probe = static_cast<PageProbe*>(probe_data);
        probe->evaluating_ = false;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        // A script that fails gives no value; the next poll evaluates it again.
        if (value == nullptr) return;
        std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
        g_object_unref(value);
        if (text && *text.get() != '\0' && probe->source_ != 0) {
          g_source_remove(probe->source_);
          probe->source_ = 0;
          probe->finish(text.get());
        }
      },
      self);
  return G_SOURCE_CONTINUE;
}

}  // namespace zx::shell::testing
