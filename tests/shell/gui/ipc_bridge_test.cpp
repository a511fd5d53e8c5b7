// The bridge in a real web view: a local page invokes commands and receives events; a frame of the page
// reaches nothing; the policy header is in force.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "shell/application.hpp"
#include "shell/support/brotli_table.hpp"
#include "shell/support/gtk_setup.hpp"
#include "shell/support/page_probe.hpp"

namespace zx::shell {
namespace {

// Tries two ways from a frame to the bridge: a message to the parent shaped like an invoke of the
// page, then the native handler itself. The try block lets the script go on to 'frame-done' when
// the handler is absent. A call that got through would add mail_from_frame or mail_direct to the
// commands recorded by the test.
constexpr const char* kFrameScript = R"(
parent.postMessage({ __zxShell: 'page', kind: 'invoke', id: 7, cmd: 'mail_from_frame', args: '{}' }, '*');
try { window.webkit.messageHandlers.zxShell.postMessage({ kind: 'invoke', cmd: 'mail_direct', args: '{}' }); } catch (_) {}
parent.postMessage('frame-done', '*');
)";

// The script is deferred so that document.body exists when it appends its frames.
constexpr const char* kPage =
    R"(<!doctype html><html><head><script defer src="./t.js"></script></head><body></body></html>)";

// Needs FRAME_SCRIPT, which the test puts in front of this text. The result is written once the
// mailto event, both invoke outcomes and two 'frame-done' messages are in, whichever comes last.
// An inline script runs during appendChild, so inlineRan can be read on the next line. allSettled
// keeps the answer of mail_echo although mail_fail is rejected.
constexpr const char* kPageScript = R"(
const shell = window.__ZERBANIX_SHELL__;
const out = { mainWorldHandler: !!(window.webkit && window.webkit.messageHandlers &&
                                    window.webkit.messageHandlers.zxShell) };
const inline = document.createElement('script');
inline.textContent = 'window.inlineRan = true;';
document.head.appendChild(inline);
out.inlineRan = window.inlineRan === true;
function finish() {
  if (out.mailto && out.invoke && out.framesDone === 2) document.body.dataset.result = JSON.stringify(out);
}
window.addEventListener('message', (e) => { if (e.data === 'frame-done') { out.framesDone = (out.framesDone || 0) + 1; finish(); } });
// A sandboxed frame like the reader's, whose inline script passes the policy because its text is the one
// of a script file of the table; and a same-origin frame. Both are made once the page listens.
const sandboxed = document.createElement('iframe');
sandboxed.setAttribute('sandbox', 'allow-scripts');
sandboxed.srcdoc = '<script>' + FRAME_SCRIPT + '</' + 'script>';
const sameOrigin = document.createElement('iframe');
sameOrigin.src = '/frame.html';
document.body.append(sandboxed, sameOrigin);
shell.event.listen('mail:mailto-open', (e) => { out.mailto = e.payload; finish(); });
Promise.allSettled([shell.core.invoke('mail_echo', { a: 1 }), shell.core.invoke('mail_fail')]).then((r) => {
  out.invoke = r.map((x) => (x.status === 'fulfilled' ? { ok: x.value } : { err: x.reason }));
  finish();
});
)";

constexpr const char* kFrame = R"(<!doctype html><script src="/frame.js"></script>)";

TEST(IpcBridge, PageInvokesAndListensWhileFramesReachNothing) {
  ASSERT_TRUE(testing::start_gtk());

  // dump() turns the script into a quoted literal with its line breaks escaped. The sandboxed
  // frame's inline text and /frame.js both come from kFrameScript and must stay identical, or the
  // policy refuses the inline one, framesDone stops at 1 and no result is written.
  const std::string page_script =
      "const FRAME_SCRIPT = " + nlohmann::json(kFrameScript).dump() + ";\n" + kPageScript;
  const testing::TestAssets assets({{"/mail-v2.html", kPage},
                                    {"/t.js", page_script},
                                    {"/frame.html", kFrame},
                                    {"/frame.js", kFrameScript}});
  std::vector<std::string> calls;  // main thread only
  SetupHooks hooks{
      .open_state = [&](Application&) -> std::expected<CommandRunner, std::string> {
        return [&](std::string command, std::string json_args, AnswerCallback done) {
          // Recorded before the answering thread starts, so the list needs no lock and keeps the
          // order of the calls.
          calls.push_back(command + " " + json_args);
          // Answers come from another thread, as the command pool's do.
          std::thread([command, json_args, done] {
            // The thread is detached and may outlive this call, hence its own copies of the
            // command, arguments and callback.
            if (command == "mail_fail") {
              done({.ok = false, .json = R"({"code":"VALIDATION","message_fr":"Non.","retryable":false})"});
            } else {
              // The arguments are already JSON and go in unquoted: {"a":1} gives {"echo":{"a":1}}.
              done({.ok = true, .json = R"({"echo":)" + json_args + "}"});
            }
          }).detach();
        };
      },
      .handle_mailto_link =
          [](Application& app, const std::string& url) {
            app.emit("mail:mailto-open", nlohmann::json{{"to", url}}.dump());
          },
  };
  // Declared after the assets, the call list and the hooks, so it is destroyed before what the
  // hooks refer to.
  Application app(build_app_context(assets.table()), hooks);
  testing::PageProbe probe(app, "document.body && document.body.dataset.result");
  char link[] = "mailto:a@example.org";
  // Laid out like a real argv: the count passed to run() is 2 and leaves out the closing null.
  char* run_args[] = {testing::test_argv()[0], link, nullptr};
  app.run(2, run_args);

  ASSERT_FALSE(probe.result().empty()) << "the page gave no result";
  const auto result = nlohmann::json::parse(probe.result());
  // The page's own scripts must not see the native handler, even though shell.core.invoke works
  // for them.
  EXPECT_FALSE(result["mainWorldHandler"]);
  EXPECT_FALSE(result["inlineRan"]) << "the policy header must refuse inline scripts";
  EXPECT_EQ(result["mailto"], (nlohmann::json{{"to", "mailto:a@example.org"}})) << "a start-up link is held";
  EXPECT_EQ(result["invoke"][0], (nlohmann::json{{"ok", {{"echo", {{"a", 1}}}}}}));
  EXPECT_EQ(result["invoke"][1]["err"]["code"], "VALIDATION");
  // Comparing the whole list also proves that neither frame's command arrived. mail_fail was
  // invoked without arguments and reaches the runner as {}.
  EXPECT_EQ(calls, (std::vector<std::string>{R"(mail_echo {"a":1})", "mail_fail {}"}));
}

// The page calls at once while start-up work still runs after the window is shown: its commands wait for
// that work and then run in the order they came.
constexpr const char* kEarlyCallsScript = R"(
const shell = window.__ZERBANIX_SHELL__;
const first = shell.core.invoke('mail_first', { n: 1 });
const second = shell.core.invoke('mail_second', { n: 2 });
document.title = 'sent';
Promise.all([first, second]).then((answers) => { document.body.dataset.result = JSON.stringify(answers); });
)";

// Ends the start-up work once the page has sent its commands, which it shows by its title.
struct StartUpWork {
  Application* app = nullptr;
  // Keeps a later title change from finishing the start twice, and tells the command runner which
  // side of the work a call falls on.
  bool done = false;

  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& work = *static_cast<StartUpWork*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (work.done || title == nullptr || std::string_view(title) != "sent") return;
    // Set before finish_start(), because commands released inside that call would otherwise be
    // recorded as "before".
    work.done = true;
    work.app->finish_start();
  }
};

TEST(IpcBridge, CommandsWaitForTheStartUpWorkThenRunInOrder) {
  ASSERT_TRUE(testing::start_gtk());
  const testing::TestAssets assets({{"/mail-v2.html", kPage}, {"/t.js", kEarlyCallsScript}});
  // The signal handler keeps this object's address, so it is declared ahead of the application and
  // outlives it.
  StartUpWork work;
  std::vector<std::string> calls;  // main thread only
  SetupHooks hooks{
      .open_state = [&](Application&) -> std::expected<CommandRunner, std::string> {
        return [&](std::string command, std::string json_args, AnswerCallback done) {
          calls.push_back(command + (work.done ? " after" : " before") + " the start-up work");
          // Answers within the call itself and returns the arguments unchanged, so each answer
          // shows which invoke it belongs to.
          done({.ok = true, .json = json_args});
        };
      },
      .handle_mailto_link = {},
      .after_window =
          [&](Application& app) {
            work.app = &app;
            GtkWindow* window = find_window(app.gtk_app(), kMainLabel);
            // Without a window no title change can come, so the start is finished at once; done
            // stays false and the final comparison fails.
            if (window == nullptr) return app.finish_start();
            g_signal_connect(window_web_view(window), "notify::title", G_CALLBACK(&StartUpWork::on_title),
                             &work);
          },
  };
  Application app(build_app_context(assets.table()), hooks);
  testing::PageProbe probe(app, "document.body && document.body.dataset.result");
  app.run(1, testing::test_argv());

  ASSERT_FALSE(probe.result().empty()) << "the page gave no result";
  // Promise.all returns answers in the order of its promises, so this shows only that each call
  // got its own answer; the order of running is proved by the list below.
  EXPECT_EQ(nlohmann::json::parse(probe.result()), nlohmann::json::parse(R"([{"n":1},{"n":2}])"));
  EXPECT_EQ(calls, (std::vector<std::string>{"mail_first after the start-up work",
                                             "mail_second after the start-up work"}));
}

}  // namespace
}  // namespace zx::shell
