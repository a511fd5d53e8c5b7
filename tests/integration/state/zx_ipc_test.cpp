// The zx-ipc harness as the browser tests will drive it: JSON lines in, answers and effects out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class ZxIpc : public ::testing::Test {
 protected:
  // Runs the harness on its own data folder with `input` on stdin; answers its output lines.
  std::vector<std::string> run(const std::string& input, int* status = nullptr) {
    // CTest runs the tests in the build folder, where the tools are.
    const char* from_env = std::getenv("ZX_BUILD_DIR");
    const std::string build = from_env ? from_env : fs::current_path().string();
    std::ofstream(root_ / "in.jsonl") << input;
    const std::string command = "XDG_DATA_HOME='" + (root_ / "data").string() + "' '" + build +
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

}  // namespace
