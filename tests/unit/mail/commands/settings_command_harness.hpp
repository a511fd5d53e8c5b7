#pragma once
// The settings area's commands driven through the real dispatcher and bodies, over a real MailState
// whose main database is the fixture's (so tests can arrange and read rows in SQL).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/mail_db.hpp"
#include "support/command_call.hpp"
#include "support/mail_db_fixture.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::mail {

class SettingsCommandTest : public test::MailDbFixture {
 protected:
  // The answer, or "no answer" when the command did not answer in time.
  CommandAnswer call(std::string name, std::string args) {
    return test::call_command(dispatcher_, std::move(name), std::move(args));
  }

  // The successful answer as JSON; a failure is reported and answers null.
  nlohmann::json ok(std::string name, std::string args) {
    const CommandAnswer answer = call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

  // The failure's JSON value: a CommandError object, or the shell's plain text as a JSON string.
  nlohmann::json failure(std::string name, std::string args) {
    const CommandAnswer answer = call(name, std::move(args));
    EXPECT_FALSE(answer) << name << " answered " << *answer;
    return answer ? nlohmann::json() : nlohmann::json::parse(answer.error());
  }

  static nlohmann::json command_error(std::string_view code, std::string_view message, bool retryable) {
    return {{"code", code}, {"message_fr", message}, {"retryable", retryable}};
  }

  // A second, empty database put in the demo slot: demo mode is on from now on.
  MailDb enter_demo() {
    auto connection = open_mail_database(dir_ / "mail-demo.sqlite3");
    EXPECT_TRUE(connection);
    MailDb demo(std::move(*connection));
    state_->replace_demo_db(demo);
    return demo;
  }

  // Every later store call on `db` fails with the poisoned-lock text.
  static void poison(const MailDb& db) {
    auto guard = lock_mail_db(db);
    ASSERT_TRUE(guard);
    guard->poison();
  }

  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<MailState> state_ = test::mail_state_over(db_, dir_.path());
  Dispatcher dispatcher_{state_, app_};
};

}  // namespace zx::mail
