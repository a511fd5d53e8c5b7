#pragma once
// The account commands driven through the real dispatcher over a real MailState in a fresh data
// folder. The synchronisation task is replaced by one that records which accounts it ran for and
// which of them were told to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "support/command_call.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail::test_accounts {

using nlohmann::json;
using namespace std::chrono_literals;

class WorkerLog {
 public:
  AccountTask task() {
    return [this](std::stop_token stop, MailState&, std::string id, std::shared_ptr<AppHandle>) {
      note(started_, id);
      std::mutex wait_mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(wait_mutex);
      wake.wait(lock, stop, [] { return false; });
      note(stopped_, id);
    };
  }
  bool started(const std::string& id) { return wait_for(started_, id); }
  bool stopped(const std::string& id) { return wait_for(stopped_, id); }

 private:
  void note(std::set<std::string>& into, const std::string& id) {
    std::lock_guard lock(mutex_);
    into.insert(id);
    changed_.notify_all();
  }
  bool wait_for(std::set<std::string>& in, const std::string& id) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return in.contains(id); });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> started_, stopped_;  // guarded by mutex_
};

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct AccountCommands {
  WorkerLog workers;  // outlives the state, whose destructor joins the tasks
  test::TempDir dir;
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<MailState> state = open_state();
  Dispatcher dispatcher{state, app};

  std::shared_ptr<MailState> open_state() {
    auto opened = test::open_test_mail_state(dir.path());
    opened->set_account_task(workers.task());
    return opened;
  }

  CommandAnswer call(std::string name, json args = json::object()) {
    return call_text(std::move(name), args.dump());
  }
  CommandAnswer call_text(std::string name, std::string args) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }
  // The answer of a command expected to succeed, as JSON.
  json ok(std::string name, json args = json::object()) {
    const CommandAnswer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
    return answer ? json::parse(*answer) : json();
  }
  // The error object of a command expected to fail in its body.
  json error(std::string name, json args = json::object()) {
    const CommandAnswer answer = call(name, std::move(args));
    EXPECT_FALSE(answer.has_value()) << name << ": " << *answer;
    return answer ? json() : json::parse(answer.error());
  }

  std::vector<std::string> account_emails() {
    std::vector<std::string> emails;
    for (const json& account : ok("mail_list_accounts")) emails.push_back(account["email"]);
    return emails;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : app->events()) names.push_back(event.name);
    return names;
  }
};

// A shell whose URL opener always fails; it keeps the URLs it was asked to open.
class NoBrowser : public RecordingAppHandle {
 public:
  std::expected<void, std::string> open_url(std::string url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(std::move(url));
    return std::unexpected(std::string("aucun navigateur"));
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

inline json error_json(std::string_view code, std::string_view message_fr) {
  return json{
      {"code", code}, {"message_fr", message_fr}, {"retryable", code == "INTERNAL" || code == "NETWORK"}};
}

// The arguments of a valid password account.
inline json password_account(std::string email = "anna@example.ch") {
  return json{{"email", std::move(email)}, {"password", "secret"},       {"imap_host", "imap.example.ch"},
              {"imap_port", 993},          {"imap_security", "ssl"},     {"smtp_host", "smtp.example.ch"},
              {"smtp_port", 587},          {"smtp_security", "starttls"}};
}

}  // namespace zx::mail::test_accounts
