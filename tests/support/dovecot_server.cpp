/*
 * Runs a private Dovecot process for the lifetime of one object and inspects or changes its mail
 * from outside IMAP. The constructor picks the account to run as, makes a temporary folder, finds
 * two ports, writes the configuration, starts the server and returns once both ports accept a
 * connection. Later calls mostly start a doveadm child with the same dovecot.conf, so they act on
 * the same mail store; password changes and direct Maildir deliveries write files instead, and
 * sign-ins are counted from the log text. The destructor ends the process before it deletes the
 * folder.
 */
#include "support/dovecot_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kDoveadm = "/usr/bin/doveadm";

// A port that was free a moment ago; Dovecot binds it right after.
std::uint16_t free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which asks the kernel to pick a free one at bind; getsockname then writes
  // the pick back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("dovecot fixture: no free port");
  // The port must be released before Dovecot starts, or the server's own bind to it would fail.
  close(fd);
  return ntohs(address.sin_port);
}

// A completed TCP connect is enough here: no TLS handshake or IMAP greeting is awaited.
bool accepts_connections(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A file that could not be opened leaves the stream failed, so the check after the insertion
// covers that case too.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("dovecot fixture: cannot write " + path.string());
}

// Uses lchown so that a symbolic link changes owner itself, not its target. The root is handled
// apart because the iterator yields just what lies below it.
void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  if (lchown(root.c_str(), uid, gid) != 0) throw std::runtime_error("dovecot fixture: chown");
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (lchown(entry.path().c_str(), uid, gid) != 0) throw std::runtime_error("dovecot fixture: chown");
}

// Starts `argv` as the server's user (dropping root first), with the given standard input and output;
// its errors go to `stderr_fd`, else to its output.
pid_t spawn_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
               int stderr_fd = -1) {
  // The argument array is built before vfork because the child must not allocate in the memory it
  // shares. Its pointers borrow from argv, which stays alive while the parent is suspended, and
  // execv needs the closing null.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const bool as_root = getuid() == 0;
  // vfork: copying the test's address space for every doveadm run, as fork does, was a fifth of the
  // processor a table of cells on Dovecot takes. The child, sharing the parent's memory until it execs,
  // makes system calls only: the library's setuid and setgid would act on every thread of the parent.
  const pid_t pid = vfork();
  // In the child the order matters: groups and gid change while it is still root, since after
  // setuid it would no longer have the right to change them.
  if (pid == 0) {
    // A negative descriptor means the child inherits the parent's stream. The copies made by dup2
    // do not carry close-on-exec, so they survive execv while the originals opened with O_CLOEXEC
    // do not.
    if (stdin_fd >= 0) dup2(stdin_fd, STDIN_FILENO);
    if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
    if (stderr_fd >= 0 || stdout_fd >= 0) dup2(stderr_fd >= 0 ? stderr_fd : stdout_fd, STDERR_FILENO);
    // Root drops to the unprivileged user for good before Dovecot sees anything.
    if (as_root && (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, gid) != 0 ||
                    syscall(SYS_setuid, uid) != 0))
      _exit(126);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers, which belong to the parent here. Status 126
    // means that dropping root failed, 127 that the program could not be executed.
    _exit(127);
  }
  // The parent resumes once the child has executed the program or exited, so a failed execv does
  // not give a negative pid: it shows later as status 127 from waitpid.
  return pid;
}

}  // namespace

DovecotServer::DovecotServer(const TestCertificates& certificates, std::string user, std::string password,
                             DovecotLayout layout, DovecotSpecialFolders special)
    : user_(std::move(user)) {
  // Only root can switch to another account, so a normal user keeps its own ids and spawn_as skips
  // the drop.
  const bool root = getuid() == 0;
  const passwd* nobody = root ? getpwnam("nobody") : nullptr;
  if (root && !nobody) throw std::runtime_error("dovecot fixture: no user nobody");
  run_uid_ = root ? nobody->pw_uid : getuid();
  run_gid_ = root ? nobody->pw_gid : getgid();

  // As root the folder must be reachable by "nobody": /tmp is, whatever TMPDIR says.
  const fs::path base = root ? fs::path("/tmp") : fs::temp_directory_path();
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real path. The folder is open to its creator alone, which is why root must hand it over below.
  std::string pattern = (base / "zx-dovecot.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("dovecot fixture: mkdtemp");
  dir_ = pattern;
  implicit_tls_port_ = free_loopback_port();
  // The first port is already closed again, so the kernel may offer the same number twice; the
  // loop asks until the two differ.
  starttls_port_ = free_loopback_port();
  while (starttls_port_ == implicit_tls_port_) starttls_port_ = free_loopback_port();
  // Needs the folder, both ports and the run ids set above. The change of owner follows it, so
  // that the files written here as root belong to the server's user.
  write_configuration(certificates, password, layout, special);
  if (root) chown_tree(dir_, run_uid_, run_gid_);

  const int log_fd = open((dir_ / "stdout.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // With -F Dovecot stays in the foreground, so pid_ is the master itself; the destructor's
  // signals and the waitpid calls depend on that.
  pid_ = spawn_as(run_uid_, run_gid_, {kDovecot, "-F", "-c", (dir_ / "dovecot.conf").string()}, -1, log_fd);
  close(log_fd);
  if (pid_ < 0) throw std::runtime_error("dovecot fixture: fork");
  wait_until_listening();
}

DovecotServer::~DovecotServer() {
  if (pid_ > 0) {
    // The wait below polls 100 times at 50 ms, so a master that does not react gets about five
    // seconds before SIGKILL.
    kill(pid_, SIGTERM);
    // Dovecot's master stops its children before it exits; a stuck one is killed after a while.
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    // Once waitpid has reaped the master, signal 0 finds no such process and this is skipped.
    // Otherwise the second waitpid blocks until the killed process is reaped, before its folder
    // goes.
    if (kill(pid_, 0) == 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

namespace {

// A special folder as the layout names it: made (and subscribed) at the first login, or only named.
std::string special_mailbox(std::string_view name, DovecotLayout layout, DovecotSpecialFolders special) {
  // For Trash, Root with Made writes both special_use = \Trash and auto = create, while BelowInbox
  // with Made writes auto = subscribe alone. NamedOnly writes the attribute without auto in each
  // layout, BelowInbox included.
  std::ostringstream conf;
  conf << "  mailbox " << name << " {\n";
  if (layout != DovecotLayout::BelowInbox || special == DovecotSpecialFolders::NamedOnly)
    conf << "    special_use = \\" << name << "\n";
  if (special == DovecotSpecialFolders::Made)
    conf << "    auto = " << (layout == DovecotLayout::BelowInbox ? "subscribe" : "create") << "\n";
  conf << "  }\n";
  return conf.str();
}

std::string inbox_namespace(DovecotLayout layout, DovecotSpecialFolders special) {
  std::ostringstream conf;
  // The prefix ends in the separator, so a folder named Trash is seen by clients as INBOX.Trash or
  // Mail/Trash, and as plain Trash without a prefix.
  conf << "namespace inbox {\n  inbox = yes\n";
  if (layout == DovecotLayout::BelowInbox)
    conf << "  separator = .\n  prefix = INBOX.\n";
  else if (layout == DovecotLayout::BelowMail)
    conf << "  separator = /\n  prefix = Mail/\n";
  else
    conf << "  separator = /\n";
  // Names inside the namespace block are given without its prefix; Dovecot adds that itself.
  for (const char* name : {"Drafts", "Sent", "Trash", "Junk"}) conf << special_mailbox(name, layout, special);
  conf << "}\n";
  return conf.str();
}

}  // namespace

void DovecotServer::write_configuration(const TestCertificates& certificates, const std::string& password,
                                        DovecotLayout layout, DovecotSpecialFolders special) const {
  const std::string dir = dir_.string();
  // These folders must match base_dir, state_dir and the userdb home in the configuration below,
  // where %u stands for the login name.
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "state");
  fs::create_directories(dir_ / "home" / user_);
  write_text(dir_ / "server.pem", certificates.server_cert_pem);
  write_text(dir_ / "server.key", certificates.server_key_pem);
  // The fields after the password stay empty because the static userdb supplies uid, gid and home.
  // A colon in the name or password would shift the fields.
  write_text(dir_ / "passwd", user_ + ":{PLAIN}" + password + "::::::\n");
  // The internal and login user settings take names, while the valid id range and the userdb take
  // numbers. An id without an account or group entry therefore cannot run the server and ends in
  // the exception below.
  const passwd* runner = getpwuid(run_uid_);
  const std::string run_user = runner ? runner->pw_name : std::to_string(run_uid_);
  const group* run_group = getgrgid(run_gid_);
  if (!runner || !run_group) throw std::runtime_error("dovecot fixture: the server's user has no name");
  std::ostringstream conf;
  // The process id and port keep instance names apart when several servers run at once. The valid
  // uid range is narrowed to the one account that owns the mail. The empty chroot settings turn
  // off Dovecot's defaults, since a master without root privileges cannot change its root
  // directory.
  conf << "instance_name = zx-test-" << getpid() << "-" << implicit_tls_port_ << "\n"
       << "base_dir = " << dir << "/run\n"
       << "state_dir = " << dir << "/state\n"
       << "log_path = " << dir << "/dovecot.log\n"
       << "protocols = imap\n"
       << "listen = 127.0.0.1\n"
       << "default_internal_user = " << run_user << "\n"
       << "default_internal_group = " << run_group->gr_name << "\n"
       << "default_login_user = " << run_user << "\n"
       << "first_valid_uid = " << run_uid_ << "\nlast_valid_uid = " << run_uid_ << "\n"
       << "first_valid_gid = " << run_gid_ << "\n"
       << "ssl = yes\nssl_cert = <" << dir << "/server.pem\nssl_key = <" << dir << "/server.key\n"
       << "ssl_min_protocol = TLSv1.2\n"
       << "disable_plaintext_auth = yes\nauth_mechanisms = plain login\n"
       // Refused logins are answered at once: the tests need no protection against guessing.
       << "auth_failure_delay = 0\n"
       << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << dir << "/passwd\n}\n"
       << "userdb {\n  driver = static\n  args = uid=" << run_uid_ << " gid=" << run_gid_ << " home=" << dir
       << "/home/%u\n}\n"
       << "mail_location = maildir:~/Maildir\n"
       << inbox_namespace(layout, special) << "service imap-login {\n  chroot =\n"
       << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << starttls_port_ << "\n  }\n"
       << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << implicit_tls_port_
       << "\n    ssl = yes\n  }\n}\n"
       << "service anvil {\n  chroot =\n}\n"
       << "service auth {\n  user = " << run_user
       << "\n  unix_listener auth-userdb {\n    mode = 0666\n  }\n}\n"
       << "service auth-worker {\n  user = " << run_user << "\n}\n";
  write_text(dir_ / "dovecot.conf", conf.str());
}

void DovecotServer::wait_until_listening() const {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before the ports, so that a server which gave up, say on a bad setting, is reported
    // at once with its log and not after 20 seconds.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_)
      throw std::runtime_error("dovecot fixture: dovecot exited: " + log());
    // Both listeners must answer, since a test may use either port as soon as the constructor
    // returns.
    if (accepts_connections(implicit_tls_port_) && accepts_connections(starttls_port_)) return;
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("dovecot fixture: dovecot did not listen: " + log());
}

void DovecotServer::set_password(const std::string& password) const {
  // Written whole, then put in place: the server reads the file again when its time or size changed.
  write_text(dir_ / "passwd.new", user_ + ":{PLAIN}" + password + "::::::\n");
  // A rename within one folder replaces the old file in a single step, so a sign-in at that moment
  // reads either the old file or the new one, not a half-written one.
  fs::rename(dir_ / "passwd.new", dir_ / "passwd");
}

bool DovecotServer::deliver(const std::string& message, const std::string& mailbox) const {
  // Each delivery reuses this one file. The call waits for doveadm to end, so deliveries made one
  // after another can overwrite it, but overlapping ones would share it.
  const fs::path file = dir_ / "deliver.eml";
  write_text(file, message);
  const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const int log_fd = open((dir_ / "stdout.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const pid_t pid = spawn_as(
      run_uid_, run_gid_,
      {kDoveadm, "-c", (dir_ / "dovecot.conf").string(), "save", "-u", user_, "-m", mailbox}, in, log_fd);
  close(in);
  close(log_fd);
  int status = 0;
  // A failed spawn ends the test early, before waitpid could be asked about pid -1. The statuses
  // 126 and 127 of spawn_as count as refusals like doveadm's own.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DovecotServer::run_doveadm(std::vector<std::string> arguments, std::string* output) const {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const int log_fd = open((dir_ / "stdout.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // The program and its configuration go in front, so {"mailbox", "list"} runs as doveadm -c
  // <conf> mailbox list.
  arguments.insert(arguments.begin(), {kDoveadm, "-c", (dir_ / "dovecot.conf").string()});
  // Errors go to the log and not into the pipe, so that warnings cannot mix with JSON that callers
  // parse.
  const pid_t pid = spawn_as(run_uid_, run_gid_, arguments, -1, out[1], log_fd);
  // The parent's write end must be closed before reading, or the loop below would never see the
  // end of the output.
  close(out[1]);
  close(log_fd);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid: a child whose output fills the pipe would block in write
  // while the parent waited for its exit.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  const bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The text is handed over even after a failure, so a caller must look at the result too, as
  // doveadm_output does.
  if (output) *output = std::move(text);
  return ok;
}

// What doveadm prints for `arguments` (after its configuration), or "" when it fails.
std::string DovecotServer::doveadm_output(std::vector<std::string> arguments) const {
  std::string text;
  return run_doveadm(std::move(arguments), &text) ? text : "";
}

std::string DovecotServer::fetch_json(const std::string& mailbox, const std::string& fields) const {
  const std::string text =
      doveadm_output({"-f", "json", "fetch", "-u", user_, fields, "mailbox", mailbox, "all"});
  // The empty text of a failed run becomes an empty array, so callers can parse the answer without
  // a special case.
  return text.empty() ? "[]" : text;
}

std::string DovecotServer::fetch_json_everywhere(const std::string& fields) const {
  const std::string text = doveadm_output({"-f", "json", "fetch", "-u", user_, fields, "all"});
  return text.empty() ? "[]" : text;
}

bool DovecotServer::create_mailbox(const std::string& mailbox) const {
  return run_doveadm({"mailbox", "create", "-u", user_, mailbox});
}

bool DovecotServer::delete_mailbox(const std::string& mailbox) const {
  return run_doveadm({"mailbox", "delete", "-u", user_, mailbox});
}

bool DovecotServer::rename_mailbox(const std::string& from, const std::string& to) const {
  return run_doveadm({"mailbox", "rename", "-u", user_, from, to});
}

bool DovecotServer::move_message(const std::string& message_id, const std::string& from,
                                 const std::string& to) const {
  // doveadm takes the destination first; what follows it is the search query that names the source
  // mailbox and the header to match.
  return run_doveadm({"move", "-u", user_, to, "mailbox", from, "header", "Message-ID", message_id});
}

bool DovecotServer::add_flags(const std::string& mailbox, const std::string& subject,
                              const std::string& flags) const {
  // The flags travel as one argument, blanks included. No shell is involved, so neither they nor
  // the subject need quoting.
  return run_doveadm({"flags", "add", "-u", user_, flags, "mailbox", mailbox, "header", "Subject", subject});
}

std::uint32_t DovecotServer::uid_validity(const std::string& mailbox) const {
  const std::string text =
      doveadm_output({"-f", "json", "mailbox", "status", "-u", user_, "uidvalidity", mailbox});
  const auto rows = nlohmann::json::parse(text.empty() ? "[]" : text);
  // No row means that doveadm failed or gave nothing for this mailbox.
  if (rows.empty()) return 0;
  // The number arrives as a JSON string. from_chars leaves the result at 0 when the text has no
  // leading digits or does not fit 32 bits.
  const std::string value = rows.front().value("uidvalidity", "0");
  std::uint32_t number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

std::vector<std::string> DovecotServer::subjects(const std::string& mailbox) const {
  std::vector<std::string> subjects;
  for (const auto& row : nlohmann::json::parse(fetch_json(mailbox, "hdr.subject")))
    subjects.push_back(row.value("hdr.subject", ""));
  // Sorting makes the result independent of arrival order; equal subjects stay as separate
  // entries.
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

std::vector<std::string> DovecotServer::mailboxes() const {
  std::istringstream lines(doveadm_output({"mailbox", "list", "-u", user_}));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

void DovecotServer::deliver_to_inbox_maildir(std::string_view message) {
  const fs::path maildir = dir_ / "home" / user_ / "Maildir";
  // Before the first delivery Dovecot may not have made the Maildir yet. Folders that exist are
  // left as they are, and root hands the tree over so that the server can move messages inside it.
  if (maildir_deliveries_ == 0) {
    for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(maildir / sub);
    if (getuid() == 0) chown_tree(maildir, run_uid_, run_gid_);
  }
  // Maildir's unique name; S= gives Dovecot the size without a stat.
  const std::string name = std::to_string(time(nullptr)) + ".M" + std::to_string(++maildir_deliveries_) +
                           "P" + std::to_string(getpid()) + ".zx,S=" + std::to_string(message.size());
  // The first delivery of 512 bytes by process 4242 could be named 1700000000.M1P4242.zx,S=512.
  // The counter keeps names apart within one second.
  const fs::path temp = maildir / "tmp" / name;
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("dovecot fixture: cannot create " + temp.string());
  // Just root has to hand the file over; for a normal user the first test is already true and
  // fchown is not called.
  bool ok = getuid() != 0 || fchown(fd, run_uid_, run_gid_) == 0;
  // write may take less than asked: if 4096 of 10000 bytes go out, the next turn continues at
  // offset 4096 with 5904 left. An empty message skips the loop.
  for (std::size_t at = 0; ok && at < message.size();) {
    const ssize_t written = write(fd, message.data() + at, message.size() - at);
    ok = written > 0;
    if (ok) at += static_cast<std::size_t>(written);
  }
  // close comes first in the condition, so the descriptor is released even when writing had
  // failed.
  if (close(fd) != 0 || !ok) throw std::runtime_error("dovecot fixture: cannot write " + temp.string());
  // Moving the finished file from tmp to new makes the message appear whole, as Maildir readers
  // expect.
  fs::rename(temp, maildir / "new" / name);
}

std::string DovecotServer::log() const {
  std::ostringstream out;
  for (const char* name : {"dovecot.log", "stdout.log"}) {
    std::ifstream in(dir_ / name);
    out << in.rdbuf();
  }
  return out.str();
}

std::size_t DovecotServer::failed_sign_ins() const {
  constexpr std::string_view kFailed = "auth failed";
  const std::string text = log();
  std::size_t count = 0;
  for (std::size_t at = text.find(kFailed); at != std::string::npos; at = text.find(kFailed, at + 1)) {
    // For "auth failed, 2 attempts" the digits start two characters after the phrase, so 2 is
    // added. Where no number follows the comma, or no comma follows the phrase, the line counts as
    // one.
    std::size_t attempts = 1;
    const std::string_view after = std::string_view(text).substr(at + kFailed.size());
    if (after.starts_with(", ")) {
      const auto [end, fault] = std::from_chars(after.data() + 2, after.data() + after.size(), attempts);
      if (fault != std::errc{}) attempts = 1;
    }
    count += attempts;
  }
  return count;
}

std::size_t DovecotServer::sign_ins() const {
  // The process name and level are part of the pattern, so the bare word Login elsewhere in the
  // log is not counted.
  constexpr std::string_view kLogin = "imap-login: Info: Login: ";
  const std::string text = log();
  std::size_t count = 0;
  for (std::size_t at = text.find(kLogin); at != std::string::npos; at = text.find(kLogin, at + 1)) ++count;
  return count;
}

}  // namespace zx::test
