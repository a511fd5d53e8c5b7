// Two commands on one message sent at once, from two threads (read and unread, star and unstar, archive
// and trash): whichever reaches the store last is what the window shows, and a real Dovecot ends the
// same, for every pair. The server is read with doveadm, the window by the store's rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::mail;

constexpr auto kLimit = 180s;
constexpr int kPairsOfEachKind = 40;

// Subject -> "Mailbox \Seen \Flagged", the flags the commands change, in that order; the places of
// its copies joined by " + ", in the order read.
using Places = std::map<std::string, std::string>;

Places joined(const test::Copies& copies) {
  Places out;
  for (const auto& [subject, place] : copies) {
    std::string& all = out[subject];
    all += (all.empty() ? "" : " + ") + place;
  }
  return out;
}

struct Command {
  std::string_view name;
  std::string_view argument;  // beside "message_ids"; empty for none
};

class ChangesInOrder : public test::ChangesDovecotFixture {
 protected:
  ChangesInOrder() : ChangesDovecotFixture({.limit = kLimit}) {}

  // Both commands released together, each on its own thread.
  void at_once(const Command& first, const Command& second, const std::string& message_id) {
    std::latch start(2);
    const auto send = [&](const Command& c) {
      start.arrive_and_wait();
      command_on_id(c.name, message_id, c.argument);
    };
    std::jthread one(send, std::cref(first));
    std::jthread two(send, std::cref(second));
  }

  Places on_server() { return joined(server_copies()); }
  // What the window shows: each row's folder and flags.
  Places in_window() { return joined(stored_copies()); }

  static Places astray(const Places& expected, Places seen) {
    Places out;
    for (const auto& [subject, where] : expected)
      if (seen[subject] != where) out[subject] = "window: " + where + ", server: " + seen[subject];
    return out;
  }
};

TEST_F(ChangesInOrder, TwoCommandsAtOnceOnOneMessageEndOnTheServerAsInTheWindow) {
  struct Pair {
    std::string_view name;
    Command first, second;
  };
  const std::vector<Pair> pairs = {
      {"Lu", {"mail_mark_read", R"("read":true)"}, {"mail_mark_read", R"("read":false)"}},
      {"Etoile", {"mail_toggle_star", R"("starred":true)"}, {"mail_toggle_star", R"("starred":false)"}},
      {"Range", {"mail_archive_messages", ""}, {"mail_delete_messages", R"("permanent":false)"}},
  };
  const auto subject = [](const Pair& p, int n) { return fmt::format("{} {:03}", p.name, n); };
  synchronise();  // the inbox's first pass, which would take its newest messages only
  for (const Pair& p : pairs)
    for (int n = 1; n <= kPairsOfEachKind; ++n) server_.deliver_to_inbox_maildir(mail(subject(p, n)));
  synchronise();
  ASSERT_EQ(in_window().size(), pairs.size() * kPairsOfEachKind);

  for (int n = 1; n <= kPairsOfEachKind; ++n)
    for (const Pair& p : pairs)
      at_once(p.first, p.second, test::message_with_subject(state_->db(), subject(p, n)));
  const Places shown = in_window();
  EXPECT_EQ(test::eventually(
                Places{}, [&] { return astray(shown, on_server()); }, kLimit, 250ms),
            Places{})
      << "pairs that ended otherwise on the server than in the window";
  EXPECT_EQ(astray(shown, in_window()), Places{}) << "the window changed after the commands answered";
}

}  // namespace
}  // namespace zx::mail
