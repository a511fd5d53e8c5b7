// The zx-ipc harness as the browser tests will drive it: JSON lines in, answers and effects out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
