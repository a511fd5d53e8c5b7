#pragma once
// The message commands run through the real dispatcher over a real MailState whose main database is a
// MessageStore's. The detail commands get the image proxy the test chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/demo_data.hpp"
#include "support/command_call.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/message_store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {

using Answer = test::JsonAnswer;

class MessageCommands : public ::testing::Test {
 protected:
  MessageCommands() {
    CommandBodies bodies;
    add_message_reading_command_bodies(bodies, [this](std::string_view html) {
      ++proxy_calls;
      return image_proxy(html);
    });
    dispatcher = std::make_unique<Dispatcher>(state, app, std::move(bodies));
  }

  Answer call(std::string name, std::string args = "{}") {
    return test::call_command_json(*dispatcher, std::move(name), std::move(args));
  }

  // A successful answer's JSON; fails the test otherwise.
  nlohmann::json result(std::string name, std::string args = "{}") {
    Answer answer = call(std::move(name), std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }

  // Switches the commands to a freshly seeded demo database.
  void enter_demo_mode() {
    auto connection = open_mail_database(data.path() / kDemoDatabaseName);
    ASSERT_TRUE(connection) << core::db_error_message(connection.error());
    MailDb demo(std::move(*connection));
    auto seeded = seed_demo_data(demo, state->blobs_dir());
    ASSERT_TRUE(seeded) << seeded.error();
    state->replace_demo_db(demo);
  }

  // What the detail commands call to fetch remote images; by default a failure of the test, since
  // nothing may reach the network unless a test says so.
  RemoteImageProxy image_proxy = [](std::string_view) -> std::expected<std::string, std::string> {
    ADD_FAILURE() << "the image proxy was called";
    return std::unexpected(std::string("unexpected"));
  };
  std::atomic<int> proxy_calls = 0;

  test::MessageStore store;
  test::TempDir data;
  std::shared_ptr<MailState> state = test::mail_state_over(store.db(), data.path());
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::unique_ptr<Dispatcher> dispatcher;
};

// The ids of the items of a list or search answer, in order.
inline std::vector<std::string> item_ids(const nlohmann::json& answer) {
  std::vector<std::string> ids;
  for (const auto& item : answer.is_array() ? answer : answer.at("items")) ids.push_back(item.at("id"));
  return ids;
}

}  // namespace zx::mail
