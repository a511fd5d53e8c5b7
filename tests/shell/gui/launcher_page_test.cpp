// The remote-workspace launcher page in a real web view: served for any path that names no page, it
// refuses every address but an https one on a known host, checks that host before it goes there, and
// offers to try again when the host does not answer in time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/application.hpp"
#include "shell/support/brotli_table.hpp"
#include "shell/support/gtk_setup.hpp"
#include "shell/support/page_probe.hpp"

namespace zx::shell {
namespace {

// The launcher page as the build writes it for the tests: its one accepted host is 127.0.0.1.
std::string test_launcher_page() {
  const char* build = std::getenv("ZX_BUILD_DIR");
  std::ifstream in(std::string(build != nullptr ? build : ".") + "/test-pages/index.html");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Accepts connections on 127.0.0.1:443 and never answers, so a check of the host waits for its limit.
class SilentHttpsPort {
 public:
  SilentHttpsPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
    if (bound_) thread_ = std::thread([this] { accept_until_stopped(); });
  }
  ~SilentHttpsPort() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const int held : held_) close(held);
    close(fd_);
  }
  bool bound() const { return bound_; }
  int accepted() const { return accepted_; }

 private:
  void accept_until_stopped() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      held_.push_back(connection);
      ++accepted_;
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_ = false;
  std::atomic<int> accepted_ = 0;
  std::vector<int> held_;
  std::thread thread_;
};

// Drives the page as a visitor would by changing the address's fragment, and records each state.
constexpr const char* kDriver = R"((() => {
  if (window.__driving) return window.__result || '';
  // Not before the page's own script has shown its first state.
  if (!document.body || !document.body.getAttribute('data-state')) return '';
  window.__driving = true;
  const state = () => document.body.getAttribute('data-state');
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (wanted, ms) => {
    const start = Date.now();
    while (state() !== wanted) {
      if (Date.now() - start > ms) throw new Error('still ' + state() + ', not ' + wanted);
      await pause(20);
    }
    return Date.now() - start;
  };
  (async () => {
    const out = { initial: state(), unknown: {} };
    out.initialText = document.querySelector('#state-unknown h1').textContent;
    // The inline style passes both policies only with the nonce the response carries.
    out.styled = getComputedStyle(document.body).display === 'flex';
    for (const address of ['http://127.0.0.1/', 'https://127.0.0.1:8443/', 'https://u:p@127.0.0.1/',
                           'https://autre.example/', 'pas une adresse']) {
      location.hash = address;
      await pause(100);
      out.unknown[address] = state();
    }
    location.hash = encodeURIComponent('https://127.0.0.1/espace');
    await until('waiting', 3000);
    out.waitedMs = await until('offline', 20000);
    out.offlineText = document.querySelector('#state-offline h1').textContent;
    document.getElementById('retry').click();
    out.afterRetry = state();
    window.__result = JSON.stringify(out);
  })().catch((error) => { window.__result = JSON.stringify({ error: String(error) }); });
  return '';
})())";

TEST(LauncherPage, RefusesUnknownAddressesAndOffersRetryWhenTheHostIsSilent) {
  ASSERT_TRUE(testing::start_gtk());
  const std::string page = test_launcher_page();
  ASSERT_NE(page.find("\"127.0.0.1\""), std::string::npos) << "the test launcher page was not built";
  SilentHttpsPort port;
  if (!port.bound()) GTEST_SKIP() << "port 443 of the loopback address is not ours to listen on";

  // No mail page in the table: the main window's address then falls back to the launcher page.
  const testing::TestAssets assets(std::vector<std::pair<std::string, std::string>>{{"/index.html", page}});
  AppContext context = build_app_context(assets.table());
  context.launcher_connect_sources = "https://127.0.0.1";
  SetupHooks hooks{.open_state = [](Application&) -> std::expected<CommandRunner, std::string> {
                     return [](std::string, std::string, AnswerCallback done) {
                       done({.ok = true, .json = "{}"});
                     };
                   },
                   .handle_mailto_link = {}};
  Application app(std::move(context), hooks);
  testing::PageProbe probe(app, kDriver, 90);
  app.run(1, testing::test_argv());

  ASSERT_FALSE(probe.result().empty()) << "the page gave no result";
  const auto result = nlohmann::json::parse(probe.result());
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["initial"], "unknown");
  EXPECT_EQ(result["initialText"], "Adresse inconnue");
  EXPECT_EQ(result["styled"], true) << "the page's style must pass its policies";
  for (const auto& [address, state] : result["unknown"].items()) EXPECT_EQ(state, "unknown") << address;
  EXPECT_GE(result["waitedMs"].get<int>(), 7000) << "the check waits 8000 ms for the host";
  EXPECT_EQ(result["offlineText"], "Pas de connexion");
  EXPECT_EQ(result["afterRetry"], "waiting");
  EXPECT_GE(port.accepted(), 1) << "the check must reach the host";
}

}  // namespace
}  // namespace zx::shell
