// A second launch of the program hands its mailto: link to the running instance's page.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "shell/application.hpp"
#include "shell/support/brotli_table.hpp"
#include "shell/support/gtk_setup.hpp"
#include "shell/support/page_probe.hpp"

namespace zx::shell {
namespace {

constexpr const char* kPage = R"(<!doctype html><script defer src="./t.js"></script><body></body>)";
// The payload is stringified back onto the body, where the probe's expression finds it, so the
// test compares exactly what the page received.
constexpr const char* kPageScript = R"(
window.__ZERBANIX_SHELL__.event.listen('mail:mailto-open', (e) => {
  document.body.dataset.result = JSON.stringify(e.payload);
});
)";

// The code stays -1 until the child has exited normally, which is what the wait loop at the end of
// the test watches for.
struct SecondLaunch {
  int exit_code = -1;
};

gboolean launch_second_instance(gpointer data) {
  auto* launch = static_cast<SecondLaunch*>(data);
  const std::string program = std::string(std::getenv("ZX_BUILD_DIR")) + "/zerbanix-mail";
  gchar* argv[] = {const_cast<gchar*>(program.c_str()),
                   const_cast<gchar*>("mailto:b@example.org?subject=Salut"), nullptr};
  GPid pid = 0;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would reap the child itself and the watch below could
  // not get its exit status.
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) {
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer result) {
          static_cast<SecondLaunch*>(result)->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          g_spawn_close_pid(child);
        },
        launch);
  }
  // One launch is enough, so the timer is removed after its first call.
  return G_SOURCE_REMOVE;
}

TEST(SecondInstance, MailtoLinkReachesTheFirstInstancesPage) {
  ASSERT_TRUE(testing::start_gtk());
  const testing::TestAssets assets({{"/mail-v2.html", kPage}, {"/t.js", kPageScript}});
  SetupHooks hooks{
      .open_state = [](Application&) -> std::expected<CommandRunner, std::string> { return CommandRunner{}; },
      .handle_mailto_link =
          [](Application& app, const std::string& url) {
            // The link is wrapped as it came, unparsed, so the page should see the whole mailto:
            // text with its query under "to".
            app.emit("mail:mailto-open", nlohmann::json{{"to", url}}.dump());
          },
  };
  Application app(build_app_context(assets.table()), hooks);
  testing::PageProbe probe(app, "document.body && document.body.dataset.result");
  SecondLaunch second;
  // The timer can only fire once app.run turns the main loop, so the second launch comes about a
  // second into the first instance's run.
  g_timeout_add(1000, &launch_second_instance, &second);
  app.run(1, testing::test_argv());

  EXPECT_EQ(probe.result(), R"({"to":"mailto:b@example.org?subject=Salut"})");
  // A second launch that never ends must fail this test, not hold the suite until its time limit.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  // The child watch runs from the main context, which nothing else turns after app.run has
  // returned. The iterations do not block, so the deadline is checked even when no event comes.
  while (second.exit_code == -1 && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
  EXPECT_EQ(second.exit_code, 0) << "the second launch hands over and ends";
}

}  // namespace
}  // namespace zx::shell
