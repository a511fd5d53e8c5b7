#include "shell/tray_icon.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/support/gtk_setup.hpp"

namespace zx::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TrayIcon, UnreadLineFollowsTheTooltip) {
  ASSERT_TRUE(testing::start_gtk());
  TrayIcon tray(0, [](const std::string&) {});
  EXPECT_EQ(tray.tooltip(), "Zerbanix Mail");
  EXPECT_EQ(tray.unread_line(), "Aucun message non lu");
  tray.set_unread_total(1);
  EXPECT_EQ(tray.tooltip(), "Zerbanix Mail (1 message non lu)");
  EXPECT_EQ(tray.unread_line(), "1 message non lu");
  tray.set_unread_total(3);
  EXPECT_EQ(tray.tooltip(), "Zerbanix Mail (3 messages non lus)");
  EXPECT_EQ(tray.unread_line(), "3 messages non lus");
}

// The page tests' notification server on the test's session bus, noting each question of its
// capabilities among the notifications it shows.
class NotificationServer {
 public:
  explicit NotificationServer(std::vector<std::string> options) {
    const char* build = std::getenv("ZX_BUILD_DIR");
    std::vector<std::string> args = {
        std::string(build != nullptr ? build : ".") + "/zx-fake-notification-server", "--note-capabilities"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    started_ = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                        nullptr, &pid_, &input_, &output_, nullptr, nullptr);
    started_ = started_ && next_line() == "ready";
  }

  ~NotificationServer() { (void)stop(); }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool started() const { return started_; }

  // Ends the server (it gives up the name) and answers every line it wrote since "ready".
  std::vector<std::string> stop() {
    std::vector<std::string> lines;
    if (pid_ == 0) return lines;
    close(input_);
    for (std::string line = next_line(); !line.empty(); line = next_line()) lines.push_back(line);
    close(output_);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
    return lines;
  }

 private:
  // One line without its end; empty at the end of the output or after 10 s.
  std::string next_line() {
    const auto deadline = Clock::now() + 10s;
    std::string line;
    char c = 0;
    while (Clock::now() < deadline) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      if (read(output_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  GPid pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  bool started_ = false;
};

// Lets the window's loop take what the bus has told it about the name's owner: the bus answers a
// question only after the changes of owners that came before it.
void let_the_loop_hear_the_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer != nullptr) g_variant_unref(answer);
  g_object_unref(bus);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Each server is asked what it draws once, however many notifications it shows, and the one that takes
// the name next is asked again: its body is escaped only for a server that draws markup.
TEST(DesktopNotification, EachServerIsAskedWhatItDrawsOnce) {
  ASSERT_TRUE(testing::start_gtk());
  const std::string subject = "<b>Urgent</b> & Cie";
  struct Case {
    std::vector<std::string> options;
    std::string body_shown;
  };
  const std::vector<Case> servers = {
      {{}, "&lt;b&gt;Urgent&lt;/b&gt; &amp; Cie"},
      {{"--plain"}, subject},
      {{}, "&lt;b&gt;Urgent&lt;/b&gt; &amp; Cie"},
  };
  for (const Case& server_case : servers) {
    NotificationServer server(server_case.options);
    ASSERT_TRUE(server.started());
    let_the_loop_hear_the_bus();
    for (int i = 0; i < 3; ++i) show_desktop_notification("zx-test", "Léa", subject);
    const std::string shown = "Léa\t" + server_case.body_shown;
    EXPECT_EQ(server.stop(), (std::vector<std::string>{"GetCapabilities", shown, shown, shown}))
        << (server_case.options.empty() ? "markup" : "plain");
    let_the_loop_hear_the_bus();
  }
}

}  // namespace
}  // namespace zx::shell
