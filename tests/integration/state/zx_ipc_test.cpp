// The zx-ipc harness as the browser tests will drive it: JSON lines in, answers and effects out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/dovecot_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class ZxIpc : public ::testing::Test {
 protected:
  // Runs the harness on its own data folder with `input` on stdin; answers its output lines.
  // `environment` is put before the command ("NAME='value' ").
  std::vector<std::string> run(const std::string& input, int* status = nullptr,
                               const std::string& environment = "") {
    // CTest runs the tests in the build folder, where the tools are.
    const char* from_env = std::getenv("ZX_BUILD_DIR");
    const std::string build = from_env ? from_env : fs::current_path().string();
    std::ofstream(root_ / "in.jsonl") << input;
    const std::string command = environment + "XDG_DATA_HOME='" + (root_ / "data").string() + "' '" + build +
                                "/zx-ipc' < '" + (root_ / "in.jsonl").string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    std::sort(lines.begin(), lines.end());  // answers come in any order
    return lines;
  }

  zx::test::TempDir temp_;
  const fs::path& root_ = temp_.path();
};

TEST_F(ZxIpc, AnswersEveryLineOnTheEnvironmentsDataFolder) {
  int status = -1;
  const auto lines =
      run("{\"id\":1,\"cmd\":\"Mail_list_accounts\",\"args\":{}}\n"
          "\n"
          "{\"id\":\"b\",\"cmd\":\"mail_nothing\"}\n"
          "not json\n",
          &status);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> expected = {
      R"({"id":"b","err":"Command mail_nothing not found"})",
      R"({"id":1,"err":"Command Mail_list_accounts not found"})",
      R"({"id":null,"err":"zx-ipc: expected {\"id\":...,\"cmd\":\"...\",\"args\":{...}}"})",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "ch.ostrelane.zerbanix.mail" / "blobs"));
}

TEST_F(ZxIpc, RefusesDeepNestingAndKeepsAnswering) {
  int status = -1;
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const auto lines = run("{\"id\":1,\"cmd\":\"mail_list_accounts\",\"args\":" + deep +
                             "}\n"
                             "{\"id\":2,\"cmd\":\"mail_nothing\"}\n",
                         &status);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> expected = {
      R"({"id":2,"err":"Command mail_nothing not found"})",
      R"({"id":null,"err":"zx-ipc: request nested too deeply"})",
  };
  EXPECT_EQ(lines, expected);
}

// One harness spoken to line by line: each request is sent once the previous one was answered, for
// commands whose order matters (demo mode first).
class ZxIpcSession : public ::testing::Test {
 protected:
  ZxIpcSession() {
    const char* from_env = std::getenv("ZX_BUILD_DIR");
    const std::string build = from_env ? from_env : fs::current_path().string();
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    const std::string data = (temp_.path() / "data").string();
    const std::string program = build + "/zx-ipc";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~ZxIpcSession() override {
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }

  // Sends the request `id` and answers its answer line; other lines (events) are skipped. Empty when
  // no answer came within a minute.
  std::string ask(int id, const std::string& cmd, const std::string& args = "{}") {
    const std::string line =
        R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
    for (std::string answer = next_line(); !answer.empty(); answer = next_line())
      if (answer.starts_with(prefix)) return answer;
    return {};
  }

 private:
  std::string next_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (true) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  zx::test::TempDir temp_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

TEST_F(ZxIpcSession, TheDocumentBridgeAnswersOnTheDemoData) {
  ASSERT_TRUE(ask(1, "mail_enter_demo_mode").starts_with(R"({"id":1,"ok":{"demo_mode":true)"));
  EXPECT_EQ(ask(2, "mail_get_kelvo_config"),
            R"({"id":2,"ok":{"kelvo_local_dir":null,"has_cloud_token":false}})");
  EXPECT_EQ(
      ask(3, "mail_set_kelvo_config", R"({"kelvo_local_dir":" /srv/kelvo ","kelvo_cloud_token":" t "})"),
      R"({"id":3,"ok":{"kelvo_local_dir":"/srv/kelvo","has_cloud_token":true}})");
  EXPECT_EQ(ask(4, "mail_pick_kelvo_folder"),
            R"({"id":4,"ok":{"kelvo_local_dir":"/srv/kelvo","has_cloud_token":true}})");
  const std::string sent = ask(5, "mail_send_to_kelvo", R"({"message_id":"demo-m-2","mode":"cloud"})");
  EXPECT_TRUE(std::regex_match(
      sent, std::regex(R"(\{"id":5,"ok":\{"ok":true,"kelvo_status":"classified",)"
                       R"("document_id":"demo-kelvo-[0-9a-f-]{36}","destination":"demo",)"
                       R"("message_fr":"Classe dans Kelvo \(mode demonstration hors-ligne\)\."\}\})")))
      << sent;
  EXPECT_EQ(ask(6, "mail_send_to_kelvo", R"({"message_id":"absent"})"),
            R"({"id":6,"err":{"code":"VALIDATION","message_fr":"Message introuvable.","retryable":false}})");
}

// The account's task and the two synchronisation commands through the harness, against a real
// Dovecot. The harness trusts the test CA the way OpenSSL lets any program be told to.
TEST_F(ZxIpc, AddsAnAccountThenSynchronisesAndTestsItAgainstDovecot) {
  const auto certs = zx::test::make_test_certificates({"localhost"}, {"127.0.0.1"}, root_);
  zx::test::DovecotServer server(certs, "me@zerbanix.ch", "s3cret");
  const std::string environment = "SSL_CERT_FILE='" + certs.ca_file.string() + "' ";
  const std::string settings = R"("imap_host":"localhost","imap_port":)" +
                               std::to_string(server.implicit_tls_port()) +
                               R"(,"imap_security":"implicit_tls","smtp_host":"localhost","smtp_port":1,)"
                               R"("smtp_security":"implicit_tls")";
  const auto added = run(R"({"id":1,"cmd":"mail_add_account","args":{"email":"me@zerbanix.ch",)"
                         R"("password":"s3cret",)" +
                             settings + "}}\n",
                         nullptr, environment);
  ASSERT_FALSE(added.empty());

  const auto lines = run(R"({"id":2,"cmd":"mail_sync_now","args":{}})"
                         "\n"
                         R"({"id":3,"cmd":"mail_test_connection","args":{"email":"me@zerbanix.ch",)"
                         R"("password":"faux",)" +
                             settings + "}}\n",
                         nullptr, environment);
  const auto has = [&](const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has(R"({"id":2,"ok":{"ok":true,"synced_at":)")) << server.log();
  EXPECT_TRUE(has(R"({"id":3,"ok":{"ok":false,"imap_ok":false,"smtp_ok":false,"message_fr":"Identifiant ou )"
                  R"(mot de passe refuse par le serveur IMAP)"));
  EXPECT_TRUE(has(R"({"event":"mail:sync-status","payload":{"account_id":)"));
  const bool connected = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(R"("status":"connected")") != std::string::npos;
  });
  EXPECT_TRUE(connected);
}

}  // namespace
