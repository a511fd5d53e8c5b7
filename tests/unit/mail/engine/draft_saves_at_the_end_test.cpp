// The program's end waits for the draft saves a page made at the last moment, and for nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

// A save and a slow reading, each held until the test lets it go.
struct HeldBodies {
  std::shared_future<void> released;

  CommandBodies bodies() const {
    CommandBodies bodies;
    for (const char* name : {"mail_save_draft", "mail_list_accounts"}) {
      bodies[name] = [released = released](CommandContext&) -> CommandResult {
        released.wait();
        return ok_result();
      };
    }
    return bodies;
  }
};

TEST(DraftSavesAtTheEnd, TheEndWaitsForTheSavesOnTheirWayOnly) {
  struct Case {
    const char* held;  // the command on its way, or none
    const char* args;
    bool waited_for;
  };
  const Case cases[] = {
      {nullptr, "", false},
      {"mail_save_draft", R"({"account_id":"a"})", true},
      {"mail_list_accounts", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held != nullptr ? c.held : "none");
    std::promise<void> release;
    const HeldBodies held{release.get_future().share()};
    test::TempDir dir;
    Dispatcher dispatcher(test::open_test_mail_state(dir.path()), std::make_shared<RecordingAppHandle>(),
                          held.bodies());
    std::future<CommandAnswer> answer;
    if (c.held != nullptr) answer = dispatcher.dispatch_command(CommandRequest{c.held, c.args, false});
    EXPECT_EQ(dispatcher.wait_for_draft_saves(100ms), !c.waited_for);
    release.set_value();
    if (answer.valid()) {
      ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
      EXPECT_TRUE(answer.get().has_value());
    }
    EXPECT_TRUE(dispatcher.wait_for_draft_saves(30s));
  }
}

}  // namespace
}  // namespace zx::mail
