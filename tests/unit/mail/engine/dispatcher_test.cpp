/*
 * Sends named commands with JSON argument text through a Dispatcher and compares the answers as
 * exact JSON text, success and error alike. Stub bodies stand in for the real ones, so a wrong
 * answer points at the lookup, the argument checks or the turning of errors into text. A request
 * passes the name lookup, then the body reads its arguments, and its result or error comes back
 * through a future or a callback. The last test leaves the dispatcher aside and checks the command
 * table that the names and argument keys come from.
 */
#include "mail/engine/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>

#include "mail/state/recording_app_handle.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

// Bodies that show what they received, so a test sees both the answer and whether the body ran.
CommandBodies fake_bodies() {
  CommandBodies bodies;
  bodies["mail_list_accounts"] = [](CommandContext&) -> CommandResult {
    return core::json::Ordered::array();
  };
  // Echoes its arguments. An absent limit and an explicit null both come out as null, because the
  // optional read gives no value in either case.
  bodies["mail_search_contacts"] = [](CommandContext& c) -> CommandResult {
    core::json::Ordered out = core::json::Ordered::object();
    out["query"] = c.args.text("query");
    out["limit"] = core::json::or_null(c.args.opt<std::uint32_t>("limit"));
    return out;
  };
  // These commands differ only in the arguments their table rows ask for. The bodies read none of
  // them, so a refusal in the cases below comes from a check made outside the body.
  for (const char* name : {"mail_add_account", "mail_mark_read", "mail_remove_account", "mail_save_draft"}) {
    bodies[name] = [](CommandContext&) -> CommandResult { return ok_result(); };
  }
  bodies["mail_get_message_detail"] = [](CommandContext& c) -> CommandResult {
    return core::json::Ordered{{"message_id", c.args.text("message_id")}};
  };
  // A command error built by hand: its code, French text and retryable flag must reach the caller
  // unchanged, as a JSON object and not as a quoted string.
  bodies["mail_delete_contact"] = [](CommandContext&) -> CommandResult {
    return std::unexpected(new_command_error(kValidation, "Contact introuvable.", false));
  };
  // The shorter way to an error: internal_error takes just the text, and the answer then carries
  // the code INTERNAL with retryable true.
  bodies["mail_delete_rule"] = [](CommandContext&) -> CommandResult {
    return std::unexpected(internal_error("Lecture impossible : disque plein"));
  };
  // An exception must not escape the dispatcher. It becomes a general INTERNAL answer, and the
  // exception's own text "bug" does not appear in it.
  bodies["mail_delete_signature"] = [](CommandContext&) -> CommandResult { throw std::runtime_error("bug"); };
  return bodies;
}

// Member order matters: the state needs the folder, and the dispatcher needs the state and the app
// handle. Destruction runs the other way, so the dispatcher goes first and the folder outlives the
// state's last use here.
struct Fixture {
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  test::TempDir dir;
  std::shared_ptr<MailState> state = test::open_test_mail_state(dir.path());
  Dispatcher dispatcher{state, app, fake_bodies()};

  // Turns the asynchronous call into a blocking one. A body that never answers gives the error "no
  // answer" after 30 seconds instead of hanging in get(), and since that text has no JSON quotes
  // it matches no expected answer.
  CommandAnswer call(std::string name, std::string args, bool bytes = false) {
    auto future = dispatcher.dispatch_command(CommandRequest{std::move(name), std::move(args), bytes});
    if (future.wait_for(30s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return future.get();
  }
};

// The inside of a JSON object, without braces, so that a case can add keys after it. It leaves out
// password and imap_port, which the cases supply, omit or get wrong.
constexpr std::string_view kAccount =
    R"("email":"a@x.ch","imap_host":"imap.x.ch","imap_security":"implicit_tls","smtp_host":"smtp.x.ch","smtp_port":465,"smtp_security":"implicit_tls")";

TEST(Dispatcher, AnswersOfTheTable) {
  struct Case {
    std::string name, args;
    bool ok;
    std::string answer;
  };
  // A std::string copy, because the cases join it to literals with +, which a string_view does not
  // offer.
  const std::string account(kAccount);
  // Names match exactly: a capital letter or a trailing space is enough for "not found". Limits
  // are read as 32-bit unsigned: 4294967295 is the largest accepted, while -1 is an invalid value
  // and 2.5 an invalid type. Unknown keys such as "extra" are ignored, but they are still parsed:
  // 500000 nested arrays break the depth limit of 512, and the error is reported under the
  // command's first key. A body that is an array, not an object, counts as one with the key
  // missing.
  const Case cases[] = {
      {"mail_list_accounts", "{}", true, "[]"},
      {"Mail_list_accounts", "{}", false, R"("Command Mail_list_accounts not found")"},
      {"mail_list_accounts ", "{}", false, R"("Command mail_list_accounts  not found")"},
      {"list_accounts", "{}", false, R"("Command list_accounts not found")"},
      {"mail", "{}", false, R"("Command mail not found")"},
      {"mail_", "{}", false, R"("Command mail_ not found")"},
      // In the table, but no body yet.
      {"mail_list_outbox", "{}", false, R"("Command mail_list_outbox not found")"},
      {"mail_search_contacts", R"({"query":"ab"})", true, R"({"query":"ab","limit":null})"},
      {"mail_search_contacts", R"({"query":"ab","limit":null})", true, R"({"query":"ab","limit":null})"},
      {"mail_search_contacts", R"({"query":"ab","limit":4294967295})", true,
       R"({"query":"ab","limit":4294967295})"},
      {"mail_search_contacts", R"({"query":"ab","limit":-1})", false,
       R"("invalid args `limit` for command `mail_search_contacts`: invalid value: integer `-1`, expected u32")"},
      {"mail_search_contacts", R"({"query":"ab","limit":2.5})", false,
       R"("invalid args `limit` for command `mail_search_contacts`: invalid type: floating point `2.5`, expected u32")"},
      {"mail_search_contacts", R"({"query":null})", false,
       R"("invalid args `query` for command `mail_search_contacts`: invalid type: null, expected a string")"},
      {"mail_add_account", "{" + account + R"(,"password":"pw","imap_port":70000})", false,
       R"("invalid args `imap_port` for command `mail_add_account`: invalid value: integer `70000`, expected u16")"},
      // The first failing key in signature order is reported, though imap_port comes later in the body.
      {"mail_add_account", "{" + account + R"(,"imap_port":993})", false,
       R"("invalid args `password` for command `mail_add_account`: command mail_add_account missing required key password")"},
      {"mail_add_account", "{" + account + R"(,"imap_port":993,"password":"pw","badge_color":null})", true,
       R"({"ok":true})"},
      {"mail_mark_read", R"({"messageIds":["m1"],"read":true})", false,
       R"("invalid args `message_ids` for command `mail_mark_read`: command mail_mark_read missing required key message_ids")"},
      {"mail_mark_read", R"({"message_ids":["m1",2],"read":true})", false,
       R"("invalid args `message_ids` for command `mail_mark_read`: invalid type: integer `2`, expected a string")"},
      {"mail_remove_account", R"({"account_id":"a","delete_local_cache":"yes"})", false,
       R"("invalid args `delete_local_cache` for command `mail_remove_account`: invalid type: string \"yes\", expected a boolean")"},
      {"mail_save_draft", R"({"account_id":"a","to":[{"name":"A","email":"a@x.ch"}],"cc":null})", true,
       R"({"ok":true})"},
      {"mail_save_draft", R"({"account_id":"a","to":[{"name":"A"}]})", false,
       R"("invalid args `to` for command `mail_save_draft`: missing field `email`")"},
      {"mail_get_message_detail", R"({"message_id":"m1","extra":[1,2]})", true, R"({"message_id":"m1"})"},
      {"mail_get_message_detail", "[]", false,
       R"("invalid args `message_id` for command `mail_get_message_detail`: command mail_get_message_detail missing required key message_id")"},
      {"mail_get_message_detail",
       R"({"message_id":"m1","extra":)" + std::string(500'000, '[') + std::string(500'000, ']') + "}", false,
       R"("invalid args `message_id` for command `mail_get_message_detail`: JSON nested deeper than 512 levels")"},
      {"mail_delete_contact", R"({"contact_id":"c"})", false,
       R"({"code":"VALIDATION","message_fr":"Contact introuvable.","retryable":false})"},
      {"mail_delete_rule", R"({"rule_id":"r"})", false,
       R"({"code":"INTERNAL","message_fr":"Lecture impossible : disque plein","retryable":true})"},
      {"mail_delete_signature", R"({"signature_id":"s"})", false,
       R"({"code":"INTERNAL","message_fr":"Erreur interne pendant la commande.","retryable":true})"},
  };
  Fixture f;
  for (const Case& c : cases) {
    const CommandAnswer answer = f.call(c.name, c.args);
    EXPECT_EQ(answer.has_value(), c.ok) << c.name << " " << c.args;
    // Value and error are both text, so one column holds either. The check above is what tells a
    // success from a failure carrying the same text.
    EXPECT_EQ(answer.has_value() ? *answer : answer.error(), c.answer) << c.name << " " << c.args;
  }
}

// A bytes payload has no keys to look up, so the refusal names the first key the command wants,
// with a message of its own instead of "missing required key".
TEST(Dispatcher, BytesPayloadNamesTheFirstKey) {
  Fixture f;
  EXPECT_EQ(
      f.call("mail_get_message_detail", "\x01\x02", true).error(),
      R"("invalid args `message_id` for command `mail_get_message_detail`: command mail_get_message_detail )"
      R"(expected a value for key message_id but the IPC call used a bytes payload")");
  // A command without arguments does not look at the body.
  EXPECT_EQ(f.call("mail_list_accounts", "\x01", true).value(), "[]");
}

TEST(Dispatcher, StateNotManaged) {
  // With no state, a command whose row asks for one is refused before its body runs: the stub
  // would have answered "[]".
  Dispatcher dispatcher(nullptr, std::make_shared<RecordingAppHandle>(), fake_bodies());
  auto answer = dispatcher.dispatch_command(CommandRequest{"mail_list_accounts", "{}"}).get();
  EXPECT_EQ(
      answer.error(),
      R"("state not managed for field `state` on command `mail_list_accounts`. You must call `.manage()` )"
      R"(before using this command")");
}

TEST(Dispatcher, CallbackFormRunsOffTheCallingThreadAndCommandsOverlap) {
  // Two calls that each wait for the other finish only when they run at the same time.
  std::promise<void> first_in, second_in;
  auto first_seen = first_in.get_future().share();
  auto second_seen = second_in.get_future().share();
  // fetch_add gives 0 to one call and 1 to the other, whichever thread comes first, so each
  // promise is set exactly once. A third call would set second_in again and throw.
  std::atomic<int> calls = 0;
  CommandBodies bodies;
  bodies["mail_oauth_status"] = [&](CommandContext& c) -> CommandResult {
    EXPECT_EQ(c.state, nullptr);  // its row takes no state
    const bool first = calls.fetch_add(1) == 0;
    (first ? first_in : second_in).set_value();
    // Each call has announced itself before waiting for the other. If the dispatcher ran them one
    // after the other, the first would give up after 30 seconds and answer with an error, so the
    // test fails instead of hanging.
    if ((first ? second_seen : first_seen).wait_for(30s) != std::future_status::ready) {
      return std::unexpected(internal_error("seul"));
    }
    return ok_result();
  };
  Dispatcher dispatcher(nullptr, std::make_shared<RecordingAppHandle>(), bodies);
  // The callback form reports an unknown command through its return value, and the callback must
  // then not be called at all.
  EXPECT_FALSE(dispatcher.dispatch_command(CommandRequest{"mail_nothing"}, [](CommandAnswer) { FAIL(); }));

  const auto caller = std::this_thread::get_id();
  struct Seen {
    std::thread::id thread;
    CommandAnswer answer;
  };
  std::promise<Seen> a, b;
  // The pointer is captured by value because the loop variable is gone by the time the callback
  // runs; the promises it points to live until the end of the test.
  for (auto* seen : {&a, &b}) {
    ASSERT_TRUE(
        dispatcher.dispatch_command(CommandRequest{"mail_oauth_status"}, [seen](CommandAnswer answer) {
          seen->set_value({std::this_thread::get_id(), std::move(answer)});
        }));
  }
  // Waiting is kept out of the loop above: the first call cannot finish until the second has been
  // dispatched.
  for (auto* seen : {&a, &b}) {
    auto future = seen->get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    const Seen got = future.get();
    EXPECT_EQ(got.answer.value(), R"({"ok":true})");
    EXPECT_NE(got.thread, caller);
  }
}

// Pins the table's size and three positions, so adding, removing or moving a row means changing
// these numbers knowingly.
TEST(CommandTable, FortyNineUniqueNamesInRegistrationOrder) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 49u);
  EXPECT_EQ(table.front().name, "mail_list_accounts");
  EXPECT_EQ(table[11].name, "mail_retry_outbox");
  EXPECT_EQ(table.back().name, "mail_list_outbox");
  std::set<std::string_view> names;
  for (const auto& spec : table) {
    EXPECT_TRUE(spec.name.starts_with("mail_")) << spec.name;
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // A fresh set for each command: a key may appear in several commands but only once within one.
    std::set<std::string_view> keys;
    for (const auto& arg : spec.args) EXPECT_TRUE(keys.insert(arg.key).second) << spec.name << " " << arg.key;
  }
  // Checked in one direction only: a body needs a row to be reachable, while a row may still wait
  // for its body.
  for (const auto& [name, body] : registered_command_bodies()) {
    EXPECT_NE(find_command(name), nullptr) << "body without a row: " << name;
  }
}

}  // namespace
}  // namespace zx::mail
