#pragma once
// The attachment commands run through the real dispatcher over a real MailState whose main database
// is the fixture's; the dialogs answer what the test queues on the recording handle. Files the user
// "picks" or "chooses" live in their own temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "support/command_call.hpp"
#include "support/mail_db_fixture.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {

class AttachmentCommands : public test::MailDbFixture {
 protected:
  using Answer = test::JsonAnswer;

  Answer call(std::string name, std::string args = "{}") {
    return test::call_command_json(*dispatcher_, std::move(name), std::move(args));
  }

  nlohmann::json result(std::string name, std::string args = "{}") {
    Answer answer = call(std::move(name), std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }

  nlohmann::json failure(std::string name, std::string args = "{}") {
    Answer answer = call(std::move(name), std::move(args));
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    return answer.value;
  }

  static nlohmann::json command_error(std::string_view code, std::string_view message, bool retryable) {
    return {{"code", code}, {"message_fr", message}, {"retryable", retryable}};
  }

  // A file of `bytes` under the user's folder.
  std::filesystem::path user_file(const std::filesystem::path& rel, std::string_view bytes = "contenu") {
    const std::filesystem::path path = user_dir_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A file of `size` bytes that takes no room on disk.
  std::filesystem::path sparse_file(const std::filesystem::path& rel, std::uintmax_t size) {
    const std::filesystem::path path = user_file(rel, "");
    std::filesystem::resize_file(path, size);
    return path;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<MailState> state_ = test::mail_state_over(db_, dir_.path());
  test::TempDir user_dir_;
  std::unique_ptr<Dispatcher> dispatcher_ = [this] {
    CommandBodies bodies;
    add_attachment_command_bodies(bodies);
    return std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }();
};

}  // namespace zx::mail
