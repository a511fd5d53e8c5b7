#pragma once
// A real Dovecot IMAP server for the tests, started unprivileged with its own configuration in a
// temporary folder: one passwd-file user with a Maildir there, a server certificate from the test CA,
// and two loopback ports (implicit TLS and STARTTLS). Stopped and removed when released.
//
// Works as a normal user (Dovecot runs as that user) and as root (Dovecot runs as "nobody", which
// owns the folder). Messages arrive through `doveadm save`, as a local delivery would bring them.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_ca.hpp"

namespace zx::test {

// Where the server keeps the user's folders: at the root with "/" and special-use attributes ("Trash"
// marked \Trash), or, as many hosting servers do, every folder below INBOX with "." and no special-use
// attribute (personal namespace "INBOX.": "INBOX.Trash", "INBOX.Sent", ...; a folder outside it is refused),
// or below a folder of their own with "/" and special-use attributes (personal namespace "Mail/": INBOX,
// "Mail/Trash", ...; "Mail" itself is listed \Noselect).
enum class DovecotLayout { Root, BelowInbox, BelowMail };

// Whether the server makes its special folders at the first login, or, as many servers' configuration
// does by default, names them with their special-use attribute but makes none: the user then finds INBOX
// alone until a client makes the others.
enum class DovecotSpecialFolders { Made, NamedOnly };

class DovecotServer {
 public:
  // Throws when Dovecot cannot be started (a broken test machine, not a test outcome).
  DovecotServer(const TestCertificates& certificates, std::string user, std::string password,
                DovecotLayout layout = DovecotLayout::Root,
                DovecotSpecialFolders special = DovecotSpecialFolders::Made);
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  std::uint16_t implicit_tls_port() const { return implicit_tls_port_; }
  std::uint16_t starttls_port() const { return starttls_port_; }
  const std::string& user() const { return user_; }

  // The user's password from the next sign-in on, as when the server's password file is rewritten;
  // sessions already open stay.
  void set_password(const std::string& password) const;
  // Delivers `message` into `mailbox` (created when missing); false when doveadm refuses.
  bool deliver(const std::string& message, const std::string& mailbox = "INBOX") const;
  // What `doveadm -f json fetch` answers for `fields` (blank-separated, e.g. "uid flags hdr.subject") of
  // every message in `mailbox`: a JSON array, "[]" when the mailbox does not exist.
  std::string fetch_json(const std::string& mailbox, const std::string& fields) const;
  // The same for every message of every mailbox; give "mailbox" among the fields to tell them apart.
  std::string fetch_json_everywhere(const std::string& fields) const;
  // Writes `message` straight into the inbox's Maildir, as a delivery agent that writes Maildirs would;
  // Dovecot takes it in at the next SELECT. One process per message (`deliver`) is far too slow for the
  // thousands of messages of a benchmark. Throws when the file cannot be written.
  void deliver_to_inbox_maildir(std::string_view message);
  // What another client does meanwhile: makes a mailbox, deletes one with its messages, renames one, moves
  // the message carrying `message_id` (its Message-ID header, angle brackets included) from one to another.
  // Each answers whether doveadm did it.
  bool create_mailbox(const std::string& mailbox) const;
  bool delete_mailbox(const std::string& mailbox) const;
  bool rename_mailbox(const std::string& from, const std::string& to) const;
  bool move_message(const std::string& message_id, const std::string& from, const std::string& to) const;
  // Adds `flags` ("\\Seen \\Flagged") to the messages of `mailbox` whose Subject holds `subject`.
  bool add_flags(const std::string& mailbox, const std::string& subject, const std::string& flags) const;
  // The mailbox's UIDVALIDITY as the server says it; 0 when it cannot be read.
  std::uint32_t uid_validity(const std::string& mailbox) const;
  // The subjects of the messages of `mailbox`, sorted; none when it does not exist.
  std::vector<std::string> subjects(const std::string& mailbox) const;
  // The mailboxes the server holds (`doveadm mailbox list`), in its order; read without IMAP.
  std::vector<std::string> mailboxes() const;
  // The server's log, for a failing test's output.
  std::string log() const;
  // The sign-ins the server refused so far, as its log tells them when each connection ends ("auth
  // failed, N attempts"): a connection that tried twice counts twice.
  std::size_t failed_sign_ins() const;
  // The sign-ins the server accepted so far, one "Login:" line of its log each.
  std::size_t sign_ins() const;

 private:
  void write_configuration(const TestCertificates& certificates, const std::string& password,
                           DovecotLayout layout, DovecotSpecialFolders special) const;
  std::string doveadm_output(std::vector<std::string> arguments) const;
  // Runs doveadm with `arguments` (after its configuration); its output goes to `output` when given.
  bool run_doveadm(std::vector<std::string> arguments, std::string* output = nullptr) const;
  void wait_until_listening() const;

  std::filesystem::path dir_;
  std::string user_;
  uid_t run_uid_;
  gid_t run_gid_;
  std::uint16_t implicit_tls_port_ = 0;
  std::uint16_t starttls_port_ = 0;
  pid_t pid_ = -1;
  std::uint64_t maildir_deliveries_ = 0;
};

}  // namespace zx::test
