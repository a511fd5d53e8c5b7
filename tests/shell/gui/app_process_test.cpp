// The real program on a virtual display with temporary XDG folders.
#include "shell/support/app_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "shell/window_state.hpp"
#include "support/peer_connection.hpp"
#include "support/smtp_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace zx::shell {
namespace {

TEST(AppProcess, ShowsTheMainWindow) {
  testing::AppProcess app;
  app.start();
  // A fatal assertion, since without a window the screenshot below would show nothing.
  ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
  EXPECT_TRUE(testing::take_screenshot(app.root() / "main-window.png"));
}

TEST(AppProcess, WithoutADisplayExitsWithOneAndNamesTheRuntime) {
  testing::AppProcess app;
  // Both variables are emptied because GTK can reach a display through X11 or Wayland; one left
  // set could still let the program start.
  app.set_env("DISPLAY", "");
  app.set_env("WAYLAND_DISPLAY", "");
  const testing::Finished finished = app.run_to_end();
  EXPECT_EQ(finished.exit_code, 1);
  EXPECT_NE(finished.standard_error.find("Zerbanix Mail ne peut pas démarrer car WebKitGTK"),
            std::string::npos)
      << finished.standard_error;
}

TEST(AppProcess, DataFolderThatCannotBeMadeEndsTheSetupWithCode101) {
  testing::AppProcess app;
  // A regular file stands where the data folder's parent should be, so no folder can be made
  // beneath it, whatever the rights of the user who runs the test.
  const std::filesystem::path blocker = app.root() / "not-a-folder";
  std::ofstream(blocker) << "x";
  app.set_env("XDG_DATA_HOME", blocker.string());
  const testing::Finished finished = app.run_to_end();
  EXPECT_EQ(finished.exit_code, 101);
  // Only the fixed start of the message is compared; the cause printed after the colon is left
  // open.
  EXPECT_NE(finished.standard_error.find("Failed to setup app: error encountered during setup hook: "
                                         "Creation du dossier de donnees Mail impossible : "),
            std::string::npos)
      << finished.standard_error;
}

TEST(AppProcess, WindowStateSurvivesARestart) {
  testing::AppProcess app;
  const std::filesystem::path file =
      app.root() / "config" / "ch.ostrelane.zerbanix.mail" / ".window-state.json";
  const WindowGeometry saved{.x = 40, .y = 30, .width = 1000, .height = 700, .maximized = false};
  ASSERT_TRUE(save_window_states(file, {{"main", saved}}));
  // The first run reads the file written above, the second reads what the first left behind. A
  // size that drifted at each exit would fail here, with its run number.
  for (int run = 0; run < 2; ++run) {
    app.start();
    ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
    const std::string info = testing::window_info("Zerbanix Mail");
    EXPECT_NE(info.find("Width: 1000"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 700"), std::string::npos) << info;
    EXPECT_EQ(app.stop(), 0);
    // Read only after stop() has returned, when the program can no longer write the file. The
    // window checks above cover the size alone; this one also covers x, y and the maximized flag.
    EXPECT_EQ(load_window_states(file).at("main"), saved) << "run " << run;
  }
}

// zx-ipc without its background tasks on the program's data folder, with one request on its input;
// answers the request's answer line (its events left out).
std::string ask_harness(testing::AppProcess& app, const std::string& request) {
  const std::filesystem::path input = app.root() / "harness.in";
  // The stream is a temporary, closed at the end of this statement, so the request is complete on
  // disk before the command reads it.
  std::ofstream(input) << request << "\n";
  std::istringstream lines(app.run_beside("'" + std::string(std::getenv("ZX_BUILD_DIR")) +
                                          "/zx-ipc' --no-background-tasks <'" + input.string() + "'"));
  // An answer is known by its first key, so the test depends on "id" being written first; lines
  // that start otherwise are skipped.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(R"({"id":)")) return line;
  // An empty text means no answer came; the callers' checks then fail and print it.
  return {};
}

// "Quitter" (or the session's stop) while the server holds a message it answers 2 s later: the window
// goes at once, and the program takes the reply before it ends, so the message is sent, not left of
// unknown status.
TEST(AppProcess, AQuitDuringASendTakesTheServersReplyFirst) {
  using namespace std::chrono_literals;
  zx::test::TempDir peer_dir;
  const auto certs = zx::test::make_test_certificates({"localhost"}, {"127.0.0.1"}, peer_dir.path());
  // The 2000 ms reply delay is the interval in which the quit below must fall.
  zx::test::SmtpTestPeer peer(zx::test::SmtpTestPeer::Mode::ImplicitTls, certs, peer_dir.path(),
                              "me@zerbanix.ch", "s3cret", "unused", 2000ms);
  testing::AppProcess app;
  // The peer's certificate comes from an authority made for this test, so the program has to be
  // told to accept it.
  app.set_env("SSL_CERT_FILE", certs.ca_file.string());
  const std::string added = ask_harness(
      app, R"({"id":1,"cmd":"mail_add_account","args":{"email":"me@zerbanix.ch","password":"s3cret",)"
           R"("imap_host":"127.0.0.1","imap_port":)" +
               std::to_string(zx::test::closed_loopback_port()) +
               R"(,"imap_security":"implicit_tls","smtp_host":"127.0.0.1","smtp_port":)" +
               std::to_string(peer.port()) + R"(,"smtp_security":"implicit_tls"}})");
  // With false as third argument a bad answer gives a discarded value instead of an exception, so
  // the next check fails and shows the raw text.
  const nlohmann::json account = nlohmann::json::parse(added, nullptr, false);
  ASSERT_TRUE(account.contains("ok")) << added;
  // Only queued here: the harness runs without background tasks, so the program started below does
  // the sending. dump() keeps the account's id in its JSON form.
  const std::string queued = ask_harness(
      app, R"({"id":2,"cmd":"mail_queue_send","args":{"account_id":)" + account["ok"]["id"].dump() +
               R"(,"to":[{"name":"","email":"slowreply@x.ch"}],"subject":"Essai","undo_delay_secs":0}})");
  ASSERT_TRUE(queued.starts_with(R"({"id":2,"ok":)")) << queued;

  app.start();
  ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (peer.received().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(peer.received().size(), 1u);
  app.ask_to_stop();
  // The limit of 1 s is shorter than the peer's 2 s, so a window that waited for the reply would
  // still be visible when it ends.
  const auto hidden_by = std::chrono::steady_clock::now() + 1s;
  while (testing::window_info("Zerbanix Mail").find("IsViewable") != std::string::npos &&
         std::chrono::steady_clock::now() < hidden_by)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(testing::window_info("Zerbanix Mail").find("IsViewable"), std::string::npos);
  EXPECT_TRUE(app.running()) << "the reply is still awaited";
  EXPECT_EQ(app.stop(), 0);

  // Sent: the outbox still shows it only for its copy, which the closed IMAP port left unfiled.
  const std::string listed = ask_harness(app, R"({"id":3,"cmd":"mail_list_outbox","args":{}})");
  const nlohmann::json outbox = nlohmann::json::parse(listed, nullptr, false);
  ASSERT_TRUE(outbox.contains("ok") && outbox["ok"].size() == 1u) << listed;
  EXPECT_EQ(outbox["ok"][0]["status"], "sent") << listed;
  // Still one: a second delivery of the same message would make it two.
  EXPECT_EQ(peer.received().size(), 1u);
}

}  // namespace
}  // namespace zx::shell
