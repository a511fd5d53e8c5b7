#include "shell/tray_icon.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/notification_markup.hpp"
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
// capabilities among the notifications it shows. The window's loop runs while the test waits for its
// lines, as the notifications go out from it.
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

  // The next `count` lines, fewer when the server writes no more within 10 s of the last.
  std::vector<std::string> next_lines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::string line = next_line(); !line.empty(); line = next_line()) {
      lines.push_back(line);
      if (lines.size() == count) break;
    }
    return lines;
  }

  // Ends the server (it gives up the name) and answers every line it wrote since the last one read.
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
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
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

const std::string kSubject = "<b>Urgent</b> & Cie";
const std::string kEscaped = "&lt;b&gt;Urgent&lt;/b&gt; &amp; Cie";

// The line the server notes for a notification from "Léa" with this body.
std::string shown(const std::string& body) {
  return "Léa\t" + body;
}

// Runs the window's loop for a while, as between two mails.
void run_the_loop_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Each server is asked what it draws once, however many notifications it shows, and the one that takes
// the name next is asked again, also after a time without any: its body goes as written only once it has
// said it draws no markup, escaped before. A server that does not answer is never waited for: the
// notifications waiting on it go out escaped once the hold has passed, later ones at once, and an answer
// that comes after the hold is kept.
TEST(DesktopNotification, EachServerIsAskedWhatItDrawsOnceAndNeverWaitedFor) {
  ASSERT_TRUE(testing::start_gtk());
  const std::vector<std::string> late = {"--capabilities-after-ms", "9000"};
  const std::string asked = "GetCapabilities";
  const std::string answered = "answered GetCapabilities";
  const std::string raw = shown(kSubject);
  const std::string escaped = shown(kEscaped);
  struct Case {
    std::string server;
    std::vector<std::string> options;
    // What the server notes of three notifications sent together with nothing known of it.
    std::vector<std::string> lines;
    // One more notification, once those lines are in.
    std::string shown_after;
  };
  const std::vector<Case> servers = {
      {"none", {}, {}, ""},
      {"markup", {}, {asked, escaped, escaped, escaped}, escaped},
      {"plain", {"--plain"}, {asked, raw, raw, raw}, raw},
      {"silent on its capabilities",
       {"--never-answer", "GetCapabilities"},
       {asked, escaped, escaped, escaped},
       escaped},
      {"silent on its notifications",
       {"--never-answer", "Notify"},
       {asked, escaped, escaped, escaped},
       escaped},
      {"silent on both",
       {"--never-answer", "GetCapabilities", "--never-answer", "Notify"},
       {asked, escaped, escaped, escaped},
       escaped},
      {"slow", {"--answer-after-ms", "1500"}, {asked, answered, escaped, escaped, escaped}, escaped},
      {"markup, answering after the hold", late, {asked, escaped, escaped, escaped, answered}, escaped},
      {"plain, answering after the hold",
       {late[0], late[1], "--plain"},
       {asked, escaped, escaped, escaped, answered},
       raw},
      {"markup again", {}, {asked, escaped, escaped, escaped}, escaped},
  };
  for (const Case& server_case : servers) {
    SCOPED_TRACE(server_case.server);
    std::optional<NotificationServer> server;
    if (server_case.server != "none") {
      server.emplace(server_case.options);
      ASSERT_TRUE(server->started());
    }
    let_the_loop_hear_the_bus();
    const auto calls_start = Clock::now();
    for (int i = 0; i < 3; ++i) show_desktop_notification("zx-test", "Léa", kSubject);
    EXPECT_LT(Clock::now() - calls_start, 1s);
    if (!server) {
      let_the_loop_hear_the_bus();  // the bus refuses the question: no server owns the name
      continue;
    }
    EXPECT_EQ(server->next_lines(server_case.lines.size()), server_case.lines);
    let_the_loop_hear_the_bus();
    show_desktop_notification("zx-test", "Léa", kSubject);
    EXPECT_EQ(server->next_lines(1), std::vector<std::string>{server_case.shown_after});
    EXPECT_EQ(server->stop(), std::vector<std::string>{});
    let_the_loop_hear_the_bus();
  }
}

// A notification waiting on a silent server that another takes the name from goes to that one escaped:
// it has not said what it draws yet. It is asked at the next notification.
TEST(DesktopNotification, ANotificationWaitingOnAReplacedServerGoesEscapedToTheNext) {
  ASSERT_TRUE(testing::start_gtk());
  NotificationServer silent({"--never-answer", "GetCapabilities"});
  ASSERT_TRUE(silent.started());
  let_the_loop_hear_the_bus();
  show_desktop_notification("zx-test", "Léa", kSubject);
  EXPECT_EQ(silent.next_lines(1), std::vector<std::string>{"GetCapabilities"});
  NotificationServer next({"--plain", "--replace"});
  ASSERT_TRUE(next.started());
  EXPECT_EQ(silent.stop(), std::vector<std::string>{});  // it ended on losing the name
  let_the_loop_hear_the_bus();
  show_desktop_notification("zx-test", "Léa", kSubject);
  EXPECT_EQ(next.next_lines(3),
            (std::vector<std::string>{shown(kEscaped), "GetCapabilities", shown(kSubject)}));
  EXPECT_EQ(next.stop(), std::vector<std::string>{});
  let_the_loop_hear_the_bus();
}

// A question that ended unanswered (its own limit passed) is asked again at a later notification, which
// goes out at once, escaped, as every one before.
TEST(DesktopNotification, AQuestionLeftUnansweredIsAskedAgainLater) {
  ASSERT_TRUE(testing::start_gtk());
  NotificationServer silent({"--never-answer", "GetCapabilities"});
  ASSERT_TRUE(silent.started());
  let_the_loop_hear_the_bus();
  show_desktop_notification("zx-test", "Léa", kSubject);
  EXPECT_EQ(silent.next_lines(2), (std::vector<std::string>{"GetCapabilities", shown(kEscaped)}));
  const auto deadline = Clock::now() + kNotificationQuestionLimit + 60s;
  bool asked_again = false;
  while (!asked_again && Clock::now() < deadline) {
    run_the_loop_for(1s);
    show_desktop_notification("zx-test", "Léa", kSubject);
    const std::vector<std::string> line = silent.next_lines(1);
    asked_again = line == std::vector<std::string>{"GetCapabilities"};
    if (!asked_again) {
      ASSERT_EQ(line, std::vector<std::string>{shown(kEscaped)});
    }
  }
  EXPECT_TRUE(asked_again);
  EXPECT_EQ(silent.next_lines(1), std::vector<std::string>{shown(kEscaped)});
  EXPECT_EQ(silent.stop(), std::vector<std::string>{});
  let_the_loop_hear_the_bus();
}

}  // namespace
}  // namespace zx::shell
