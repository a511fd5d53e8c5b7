// The shell with the real engine behind it: the state opens on the test's data folder, commands reach
// the dispatcher, and a start-up mailto: link reaches the page as a compose request.
#include "shell/run.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/support/brotli_table.hpp"
#include "shell/support/gtk_setup.hpp"
#include "shell/support/page_probe.hpp"

namespace zx::shell {
namespace {

constexpr const char* kPage = R"(<!doctype html><script defer src="./t.js"></script><body></body>)";
constexpr const char* kPageScript = R"(
const shell = window.__ZERBANIX_SHELL__;
const out = {};
const finish = () => { if (out.mailto && out.answer) document.body.dataset.result = JSON.stringify(out); };
shell.event.listen('mail:mailto-open', (e) => { out.mailto = e.payload; finish(); });
shell.core.invoke('mail_no_such_command', {}).then(
  (v) => { out.answer = { ok: v }; finish(); }, (e) => { out.answer = { err: e }; finish(); });
)";

TEST(MailSetup, StartUpLinkAndCommandsReachTheEngine) {
  ASSERT_TRUE(testing::start_gtk());
  const testing::TestAssets assets({{"/mail-v2.html", kPage}, {"/t.js", kPageScript}});
  Application app(build_app_context(assets.table()), mail_setup_hooks());
  testing::PageProbe probe(app, "document.body && document.body.dataset.result");
  char link[] = "MAILTO:a@example.org?subject=Bonjour";
  char* args[] = {testing::test_argv()[0], link, nullptr};
  app.run(2, args);

  ASSERT_FALSE(probe.result().empty()) << "the page gave no result";
  // Parsed keeping the order in which the page received the keys.
  const auto result = nlohmann::ordered_json::parse(probe.result());
  EXPECT_EQ(result["answer"]["err"], "Command mail_no_such_command not found");
  EXPECT_EQ(result["mailto"].dump(),
            R"({"to":"a@example.org","cc":"","bcc":"","subject":"Bonjour","body":""})");
}

}  // namespace
}  // namespace zx::shell
