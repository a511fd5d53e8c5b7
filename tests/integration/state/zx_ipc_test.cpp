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
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/dovecot_server.hpp"
#include "support/peer_connection.hpp"
#include "support/scoped_env.hpp"
#include "support/smtp_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;

// Where the harness is: CTest runs the tests in the build folder, where the tools are.
std::string build_folder() {
  const char* from_env = std::getenv("ZX_BUILD_DIR");
  return from_env ? from_env : fs::current_path().string();
}

class ZxIpc : public ::testing::Test {
 protected:
  // Runs the harness on its own data folder with `input` on stdin; answers its output lines.
  // `environment` is put before the command ("NAME='value' ").
  std::vector<std::string> run(const std::string& input, int* status = nullptr,
                               const std::string& environment = "") {
    const std::string build = build_folder();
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
  explicit ZxIpcSession(const char* flag = nullptr) {
    const std::string build = build_folder();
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
      ::execl(program.c_str(), program.c_str(), flag, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~ZxIpcSession() override {
    close_input();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }

  // Sends the request `id` and answers its answer line; other lines (events) are kept aside. Empty
  // when no answer came within a minute.
  std::string ask(int id, const std::string& cmd, const std::string& args = "{}") {
    const std::string line =
        R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
    for (std::string answer = next_line(); !answer.empty(); answer = next_line()) {
      if (answer.starts_with(prefix)) return answer;
      others_.push_back(answer);
    }
    return {};
  }

  // Ends the harness's input, which begins its end.
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The lines other than answers (events, shell effects) seen since the last call.
  std::vector<std::string> other_lines() { return std::exchange(others_, {}); }

  // The XDG_DATA_HOME of the harness.
  fs::path data_home() const { return temp_.path() / "data"; }

  // Whether a line holding `text` came among the other lines or comes within a minute; the lines
  // before it are dropped.
  bool sees_line_with(const std::string& text) {
    for (const std::string& line : other_lines())
      if (line.find(text) != std::string::npos) return true;
    for (std::string line = next_line(); !line.empty(); line = next_line())
      if (line.find(text) != std::string::npos) return true;
    return false;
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
  std::vector<std::string> others_;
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

// The commands that change messages on the demo data: the local change, the counts event (not for a
// star), the answers for unknown ids and folders; demo mode has no server, so no job runs.
TEST_F(ZxIpcSession, MessageCommandsChangeTheDemoData) {
  ASSERT_TRUE(ask(1, "mail_enter_demo_mode").starts_with(R"({"id":1,"ok":{"demo_mode":true)"));
  (void)other_lines();
  const std::string ok = R"("ok":{"ok":true}})";
  const std::string counts = R"({"event":"mail:folder-counts","payload":{"unified_unread":)";
  struct Case {
    std::string cmd, args, answer;
    bool counts_event;
  };
  const std::vector<Case> cases = {
      {"mail_mark_read", R"({"message_ids":["demo-m-1","absent"],"read":true})", ok, true},
      {"mail_toggle_star", R"({"message_ids":["demo-m-1"],"starred":true})", ok, false},
      {"mail_archive_messages", R"({"message_ids":["demo-m-2","absent"]})", ok, true},
      {"mail_mark_spam", R"({"message_ids":["demo-m-3"],"is_spam":true})", ok, true},
      {"mail_mark_spam", R"({"message_ids":["demo-m-3"],"is_spam":false})", ok, true},
      {"mail_delete_messages", R"({"message_ids":["absent"]})", ok, true},
      {"mail_delete_messages", R"({"message_ids":["demo-m-4"],"permanent":true})", ok, true},
      {"mail_move_messages", R"({"message_ids":["demo-m-1"],"target_folder_id":"absent"})",
       R"("err":{"code":"VALIDATION","message_fr":"Dossier de destination introuvable.","retryable":false}})",
       false},
  };
  int id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    EXPECT_EQ(ask(id, c.cmd, c.args), R"({"id":)" + std::to_string(id) + "," + c.answer);
    const auto lines = other_lines();
    const bool counted =
        std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(counts); });
    EXPECT_EQ(counted, c.counts_event);
    ++id;
  }
  const std::string detail = ask(id++, "mail_get_message_detail", R"({"message_id":"demo-m-1"})");
  EXPECT_NE(detail.find(R"("is_unread":false,"is_starred":true)"), std::string::npos) << detail;
  const std::string archived = ask(id++, "mail_get_message_detail", R"({"message_id":"demo-m-2"})");
  EXPECT_NE(archived.find(R"("special_use":"archive")"), std::string::npos) << archived;
  EXPECT_EQ(ask(id, "mail_get_message_detail", R"({"message_id":"demo-m-4"})"),
            R"({"id":)" + std::to_string(id) + R"(,"ok":null})");
}

constexpr const char* kQueueNow =
    R"({"account_id":"demo-acc-zerbanix","to":[{"name":"","email":"ann@x.ch"}],"subject":"Essai",)"
    R"("undo_delay_secs":0})";

// Like the application, the harness runs the outbox sender: a queued message is sent (in demo mode,
// completed locally) without anything else asked.
TEST_F(ZxIpcSession, TheOutboxSenderSendsWhatIsQueued) {
  ASSERT_TRUE(ask(1, "mail_enter_demo_mode").starts_with(R"({"id":1,"ok":{"demo_mode":true)"));
  ASSERT_TRUE(ask(2, "mail_queue_send", kQueueNow).starts_with(R"({"id":2,"ok":)"));
  EXPECT_TRUE(sees_line_with(R"({"event":"mail:outbox-updated","payload":{"item":null,"pending_count":0}})"));
  EXPECT_EQ(ask(3, "mail_list_outbox"), R"({"id":3,"ok":[]})");
}

// A test CA the harness trusts (SSL_CERT_FILE, given before the harness starts).
struct TrustedTestCa {
  TrustedTestCa()
      : certs(zx::test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir.path())),
        trust("SSL_CERT_FILE", certs.ca_file.string()) {}
  zx::test::TempDir dir;
  zx::test::TestCertificates certs;
  zx::test::ScopedEnv trust;
};

class ZxIpcOnAPeer : protected TrustedTestCa, public ZxIpcSession {
 protected:
  // Queues a message on an account of `peer` and answers once the server holds it (it answers later).
  void queue_until_the_server_holds_it(const zx::test::SmtpTestPeer& peer) {
    const std::string added =
        ask(1, "mail_add_account",
            R"({"email":"me@zerbanix.ch","password":"s3cret","imap_host":"127.0.0.1","imap_port":)" +
                std::to_string(zx::test::closed_loopback_port()) +
                R"(,"imap_security":"implicit_tls","smtp_host":"127.0.0.1","smtp_port":)" +
                std::to_string(peer.port()) + R"(,"smtp_security":"implicit_tls"})");
    const nlohmann::json account = nlohmann::json::parse(added, nullptr, false);
    ASSERT_TRUE(account.contains("ok")) << added;
    const std::string queued = ask(2, "mail_queue_send",
                                   R"({"account_id":)" + account["ok"]["id"].dump() +
                                       R"(,"to":[{"name":"","email":"slowreply@x.ch"}],"subject":"Essai",)"
                                       R"("undo_delay_secs":0})");
    ASSERT_TRUE(queued.starts_with(R"({"id":2,"ok":)")) << queued;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.received().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(peer.received().size(), 1u);
  }

  struct OtherCopy {
    int status = -1;
    std::string output;
    std::string errors;
  };
  // Another harness on the same data folder, run to its end with `input`.
  OtherCopy run_another_copy(const std::string& input) {
    const std::string build = build_folder();
    const fs::path in = dir.path() / "other.in";
    const fs::path out = dir.path() / "other.out";
    const fs::path errors = dir.path() / "other.err";
    std::ofstream(in) << input;
    const int status = std::system(("XDG_DATA_HOME='" + data_home().string() + "' '" + build + "/zx-ipc' <'" +
                                    in.string() + "' >'" + out.string() + "' 2>'" + errors.string() + "'")
                                       .c_str());
    const auto text_of = [](const fs::path& file) {
      std::stringstream text;
      text << std::ifstream(file).rdbuf();
      return text.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(out), text_of(errors)};
  }
};

// A second copy started on a data folder in use (another session's, say) is refused before it reads,
// recovers or changes anything there: the first copy's send goes on and the message goes out once.
TEST_F(ZxIpcOnAPeer, ASecondCopyOnTheDataFolderIsRefusedAndTheFirstSendsOnce) {
  zx::test::SmtpTestPeer peer(zx::test::SmtpTestPeer::Mode::ImplicitTls, certs, dir.path(), "me@zerbanix.ch",
                              "s3cret", "unused", std::chrono::milliseconds(6000));
  queue_until_the_server_holds_it(peer);  // answered 6 s later
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

  const OtherCopy second = run_another_copy("");
  EXPECT_EQ(second.status, 101);
  EXPECT_EQ(second.errors,
            "zx-ipc: Le dossier de donnees Mail " + (data_home() / "ch.ostrelane.zerbanix.mail").string() +
                " est deja utilise par une autre copie de Zerbanix Mail (dans une autre session, ou "
                "zx-ipc). Fermez-la, puis relancez.\n");
  // Its start-up recovery did not run: the item is still being sent.
  EXPECT_NE(ask(3, "mail_list_outbox").find(R"("status":"sending")"), std::string::npos);

  // Sent, it leaves the queue; it is listed still for the copy that the closed IMAP port kept out of
  // "Envoyes", once that is told.
  int id = 4;
  std::string listed;
  while ((listed = ask(id, "mail_list_outbox")).find("Message envoye, mais sa copie") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++id;
  }
  EXPECT_NE(listed.find(R"("status":"sent")"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(R"("status":"sending")"), std::string::npos) << listed;
  EXPECT_EQ(peer.received().size(), 1u);
}

// The first copy's input ends while the server holds the message; its end awaits the reply (2.5 s
// later, longer than a running copy is waited for). A copy started meanwhile waits for that end, then
// starts and finds the message sent.
TEST_F(ZxIpcOnAPeer, ACopyStartedWhileAnotherEndsStartsAfterIt) {
  zx::test::SmtpTestPeer peer(zx::test::SmtpTestPeer::Mode::ImplicitTls, certs, dir.path(), "me@zerbanix.ch",
                              "s3cret", "unused", std::chrono::milliseconds(2500));
  queue_until_the_server_holds_it(peer);
  close_input();
  const OtherCopy next = run_another_copy(R"({"id":1,"cmd":"mail_list_outbox","args":{}})"
                                          "\n");
  EXPECT_EQ(next.status, 0) << next.errors;
  // Among the lines of its account's task, which may report the unreachable IMAP server at any moment.
  // Nothing is queued: the sent message is listed at most for the copy that server kept out of "Envoyes".
  const auto listed_at = next.output.find(R"({"id":1,"ok":[)");
  ASSERT_NE(listed_at, std::string::npos) << next.output;
  const std::string listed = next.output.substr(listed_at, next.output.find('\n', listed_at) - listed_at);
  for (const char* queued : {R"("status":"pending")", R"("status":"sending")", R"("status":"failed")"})
    EXPECT_EQ(listed.find(queued), std::string::npos) << listed;
  EXPECT_EQ(peer.received().size(), 1u);
}

class ZxIpcQuietSession : public ZxIpcSession {
 protected:
  ZxIpcQuietSession() : ZxIpcSession("--no-background-tasks") {}
};

// Neither the sender nor an account added meanwhile starts: an account's task would report its
// (failed) connection within a second.
TEST_F(ZxIpcQuietSession, LeavesTheQueueAndAddedAccountsAloneWithoutBackgroundTasks) {
  ASSERT_TRUE(ask(1, "mail_add_account",
                  R"({"email":"me@zerbanix.ch","password":"s3cret","imap_host":"127.0.0.1","imap_port":1,)"
                  R"("imap_security":"implicit_tls","smtp_host":"127.0.0.1","smtp_port":1,)"
                  R"("smtp_security":"implicit_tls"})")
                  .starts_with(R"({"id":1,"ok":)"));
  ASSERT_TRUE(ask(2, "mail_enter_demo_mode").starts_with(R"({"id":2,"ok":{"demo_mode":true)"));
  ASSERT_TRUE(ask(3, "mail_queue_send", kQueueNow).starts_with(R"({"id":3,"ok":)"));
  // The sender would look at the queue within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_NE(ask(4, "mail_list_outbox").find(R"("status":"pending")"), std::string::npos);
  for (const std::string& line : other_lines())
    EXPECT_EQ(line.find("mail:sync-status"), std::string::npos) << line;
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

// The four commands of the synchronisation area all have their bodies: each gives its own answer to
// a call it refuses or has nothing to do for, none "not found".
TEST_F(ZxIpc, EverySynchronisationCommandAnswers) {
  const auto all =
      run(R"({"id":1,"cmd":"mail_test_connection","args":{"email":"me@zerbanix.ch","password":"",)"
          R"("imap_host":"localhost","imap_port":993,"imap_security":"ssl","smtp_host":"localhost",)"
          R"("smtp_port":465,"smtp_security":"ssl"}})"
          "\n"
          R"({"id":2,"cmd":"mail_create_folder","args":{"account_id":"a","name":" \t "}})"
          "\n"
          R"({"id":3,"cmd":"mail_empty_folder","args":{"folder_id":"absent"}})"
          "\n"
          R"({"id":4,"cmd":"mail_sync_now","args":{}})"
          "\n"
          R"({"id":5,"cmd":"mail_create_folder","args":{"account_id":"absent","name":"Projets"}})"
          "\n");
  std::vector<std::string> answers;
  std::copy_if(all.begin(), all.end(), std::back_inserter(answers),
               [](const std::string& line) { return line.starts_with(R"({"id":)"); });
  ASSERT_EQ(answers.size(), 5u);
  const auto& lines = answers;
  EXPECT_TRUE(lines[0].starts_with(R"({"id":1,"ok":{"ok":false,)")) << lines[0];
  EXPECT_NE(lines[0].find("Indiquez le mot de passe du compte mail."), std::string::npos) << lines[0];
  EXPECT_EQ(
      lines[1],
      R"({"id":2,"err":{"code":"VALIDATION","message_fr":"Le nom du dossier est vide.","retryable":false}})");
  EXPECT_EQ(lines[2],
            R"({"id":3,"err":{"code":"VALIDATION","message_fr":"Dossier introuvable.","retryable":false}})");
  EXPECT_TRUE(lines[3].starts_with(R"({"id":4,"ok":{"ok":true,"synced_at":)")) << lines[3];
  EXPECT_EQ(
      lines[4],
      R"({"id":5,"err":{"code":"VALIDATION","message_fr":"Compte du dossier introuvable.","retryable":false}})");
}

// Creating and emptying folders through the harness against a real Dovecot: the server's name is the
// modified UTF-7 form, the answer the stored folder.
TEST_F(ZxIpc, CreatesAndEmptiesFoldersAgainstDovecot) {
  const auto certs = zx::test::make_test_certificates({"localhost"}, {"127.0.0.1"}, root_);
  zx::test::DovecotServer server(certs, "me@zerbanix.ch", "s3cret");
  const std::string environment = "SSL_CERT_FILE='" + certs.ca_file.string() + "' ";
  const auto added = run(R"({"id":1,"cmd":"mail_add_account","args":{"email":"me@zerbanix.ch",)"
                         R"("password":"s3cret","imap_host":"localhost","imap_port":)" +
                             std::to_string(server.implicit_tls_port()) +
                             R"(,"imap_security":"implicit_tls","smtp_host":"localhost","smtp_port":1,)"
                             R"("smtp_security":"implicit_tls"}})"
                             "\n",
                         nullptr, environment);
  std::smatch account;
  const auto answer = std::find_if(added.begin(), added.end(),
                                   [](const std::string& l) { return l.starts_with(R"({"id":1,)"); });
  ASSERT_NE(answer, added.end());
  ASSERT_TRUE(std::regex_search(*answer, account, std::regex(R"re("id":"([0-9a-f-]{36})")re"))) << *answer;

  const auto created = run(R"({"id":2,"cmd":"mail_create_folder","args":{"account_id":")" + account[1].str() +
                               R"(","name":"Factures r\u00e9gl\u00e9es"}})"
                               "\n"
                               R"({"id":3,"cmd":"mail_list_folders","args":{"account_id":")" +
                               account[1].str() +
                               R"("}})"
                               "\n",
                           nullptr, environment);
  const auto folder = std::find_if(created.begin(), created.end(),
                                   [](const std::string& l) { return l.starts_with(R"({"id":2,)"); });
  ASSERT_NE(folder, created.end());
  EXPECT_NE(folder->find(R"("remote_name":"Factures r&AOk-gl&AOk-es")"), std::string::npos) << *folder;
  EXPECT_NE(folder->find(R"("special_use":"custom")"), std::string::npos) << *folder;
  const auto listed = std::find_if(created.begin(), created.end(),
                                   [](const std::string& l) { return l.starts_with(R"({"id":3,)"); });
  ASSERT_NE(listed, created.end());
  std::smatch trash;
  ASSERT_TRUE(std::regex_search(*listed, trash,
                                std::regex(R"re(\{"id":"([0-9a-f-]{36})"[^}]*"special_use":"trash")re")))
      << *listed;

  const auto emptied = run(R"({"id":4,"cmd":"mail_empty_folder","args":{"folder_id":")" + trash[1].str() +
                               R"("}})"
                               "\n",
                           nullptr, environment);
  EXPECT_TRUE(std::find(emptied.begin(), emptied.end(), R"({"id":4,"ok":{"deleted_count":0}})") !=
              emptied.end())
      << server.log();
}

}  // namespace
