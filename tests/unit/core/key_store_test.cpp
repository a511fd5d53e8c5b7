// The Secret Service store must never hang its caller: no bus, or a bus that never answers, means the
// store is unreachable. These tests point the session bus at addresses of their own; no real keyring
// is reached.
#include "core/key_store.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace zx::core {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

bool is_unreachable(const KeyStore::Lookup& lookup) {
  return std::holds_alternative<KeyStore::Unreachable>(lookup);
}

TEST(SecretServiceKeyStore, NoSessionBusIsUnreachable) {
  const fs::path runtime = fs::temp_directory_path() / ("zx-no-bus-" + std::to_string(::getpid()));
  fs::create_directories(runtime);
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
  SecretServiceKeyStore store;
  EXPECT_TRUE(is_unreachable(store.read_secret("ch.ostrelane.zerbanix.mail.test", "u")));
  EXPECT_FALSE(store.write_secret("ch.ostrelane.zerbanix.mail.test", "u", SecretString("x")));
  fs::remove_all(runtime);
}

TEST(SecretServiceKeyStore, BusThatRefusesConnectionsIsUnreachable) {
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zx-test-bus");
  SecretServiceKeyStore store;
  EXPECT_TRUE(is_unreachable(store.read_secret("ch.ostrelane.zerbanix.mail.test", "u")));
}

TEST(SecretServiceKeyStore, BusThatNeverAnswersIsUnreachableAtTheDeadline) {
  // A listening socket that nobody serves: connections are queued by the kernel and never answered.
  const fs::path socket_path = fs::temp_directory_path() / ("zx-mute-bus-" + std::to_string(::getpid()));
  fs::remove(socket_path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());
    SecretServiceKeyStore store(std::chrono::milliseconds(300));
    EXPECT_TRUE(is_unreachable(store.read_secret("ch.ostrelane.zerbanix.mail.test", "u")));
  }
  // Closing the socket ends the abandoned connection attempt, and with it its thread.
  ::close(listener);
  fs::remove(socket_path);
}

}  // namespace
}  // namespace zx::core
