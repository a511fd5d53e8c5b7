// The mail servers of the page tests: a real Dovecot (IMAP) and an SMTP peer, both with TLS from a test
// CA made for the run, for one user. The Python tests cannot link the C++ fixtures, so this program runs
// them: it prints one JSON line with the ports and the CA file, then answers one line to each request
// line of its standard input; the end of its input stops both servers. After the password, "below-inbox"
// gives a Dovecot that keeps every folder below INBOX ("INBOX.Trash", delimiter "."), and "inbox-only" one
// that makes no special folder, so that its user finds INBOX alone. A relay in front of the IMAP port
// ("relay_port") can be taken down, as a network that goes away; with "older-server" it shows Dovecot as a
// server without UIDPLUS and MOVE (older_imap_server_relay.hpp), while the IMAP port stays Dovecot's own.
// Requests:
//   deliver FILE              puts the message file into the INBOX: "delivered" or "refused"
//   received                  the messages the SMTP peer took, as a JSON array
//   fetch MAILBOX FIELDS...   doveadm's JSON answer for those fields of every message in MAILBOX
//   relay down|up             cuts the relay's connections and refuses new ones, or relays again: "ok"
//   relay slow MS TEXT        from now on every command whose line holds TEXT (what follows the one space
//                             after MS, spaces kept) is held MS milliseconds, then passed, as a server slow
//                             to answer each: "ok"
//   relay refuse TEXT         from now on every command whose line holds TEXT (SELECT "Projets", say) is
//                             answered "NO [UNAVAILABLE] Dossier indisponible" by the relay, never reaching
//                             the server, as a folder that will not open: "ok"
//   relay pass                every command passes again: "ok"
//   relay faults              how many commands met a fault so far
//   sign-ins                  how many sign-ins Dovecot accepted so far, through the relay or not
//   refuse-login LINE         starts an IMAP server of its own (implicit TLS) that greets, then answers
//                             LOGIN and AUTHENTICATE PLAIN with "TAG LINE" and hangs up: "port N"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "support/dovecot_server.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/imap_script_server.hpp"
#include "support/older_imap_server_relay.hpp"
#include "support/smtp_test_server.hpp"
#include "support/test_ca.hpp"

namespace {

std::string read_whole(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ok = static_cast<bool>(in);
  return text.str();
}

std::string received_json(const zx::test::SmtpTestPeer& smtp) {
  nlohmann::json mails = nlohmann::json::array();
  for (const auto& mail : smtp.received())
    mails.push_back({{"mail_from", mail.mail_from}, {"rcpt_tos", mail.rcpt_tos}, {"data", mail.data}});
  return mails.dump();
}

// doveadm's answer spreads over lines; the request's answer is one.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The servers a request can start, kept until the input ends.
struct Fronts {
  const zx::test::TestCertificates& certificates;
  std::list<zx::test::ImapScriptServer> started;
};

// A server whose sign-in always meets `line`, such as a refusal with a code and the server's own sentence.
std::string refusing_login(Fronts& fronts, const std::string& line) {
  using namespace zx::test;
  const std::string answer = "{tag} " + line + "\r\n";
  auto& front = fronts.started.emplace_back(
      std::vector{send("* OK ready\r\n"), receive("LOGIN"), send(answer), receive("AUTHENTICATE PLAIN"),
                  send("+ \r\n"), receive_any(), send(answer), close_connection()},
      &fronts.certificates, true);
  return "port " + std::to_string(front.port());
}

// One rule at a time, as the relay keeps it: a later request takes the place of the one before.
std::string relay_answer(const std::string& rest, zx::test::ImapCommandProxy& relay) {
  using Fault = zx::test::ImapCommandProxy::Fault;
  if (rest == "down" || rest == "up") {
    relay.set_down(rest == "down");
    return "ok";
  }
  if (rest == "pass") {
    relay.set_fault("", Fault::None);
    return "ok";
  }
  if (rest == "faults") return std::to_string(relay.faults_met());
  constexpr std::string_view kSlow = "slow ";
  constexpr std::string_view kRefuse = "refuse ";
  if (rest.starts_with(kRefuse) && rest.size() > kRefuse.size()) {
    relay.set_refusal("NO [UNAVAILABLE] Dossier indisponible");
    relay.set_fault(rest.substr(kRefuse.size()), Fault::Refuse);
    return "ok";
  }
  if (rest.starts_with(kSlow)) {
    const std::string held = rest.substr(kSlow.size());
    const std::size_t space = held.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 == held.size() ||
        held.find_first_not_of("0123456789") != space)
      return "unknown request";
    relay.set_slowness(std::chrono::milliseconds(std::stoll(held.substr(0, space))));
    relay.set_fault(held.substr(space + 1), Fault::Slow);
    return "ok";
  }
  return "unknown request";
}

std::string answer(const std::string& request, const zx::test::DovecotServer& imap,
                   const zx::test::SmtpTestPeer& smtp, zx::test::ImapCommandProxy& relay, Fronts& fronts) {
  std::istringstream words(request);
  std::string verb;
  words >> verb;
  std::string rest;
  std::getline(words >> std::ws, rest);
  if (verb == "deliver") {
    bool ok = false;
    const std::string message = read_whole(rest, ok);
    return ok && imap.deliver(message) ? "delivered" : "refused";
  }
  if (verb == "received") return received_json(smtp);
  if (verb == "sign-ins") return std::to_string(imap.sign_ins());
  if (verb == "refuse-login" && !rest.empty()) return refusing_login(fronts, rest);
  if (verb == "relay") return relay_answer(rest, relay);
  if (verb == "fetch") {
    std::istringstream parts(rest);
    std::string mailbox;
    std::string fields;
    parts >> mailbox;
    std::getline(parts >> std::ws, fields);
    return one_line(imap.fetch_json(mailbox, fields));
  }
  return "unknown request";
}

}  // namespace

int main(int argc, char** argv) {
  const std::set<std::string> options(argv + std::min(argc, 4), argv + argc);
  const bool below_inbox = options.contains("below-inbox");
  const bool below_mail = options.contains("below-mail");
  const bool inbox_only = options.contains("inbox-only");
  const bool older_server = options.contains("older-server");
  if (argc < 4 || (below_inbox && below_mail) ||
      options.size() != static_cast<std::size_t>(below_inbox) + below_mail + inbox_only + older_server) {
    std::cerr << "usage: zx-mail-test-peers FOLDER USER PASSWORD [below-inbox | below-mail] [inbox-only]"
                 " [older-server]\n";
    return 2;
  }
  const zx::test::DovecotLayout layout = below_inbox  ? zx::test::DovecotLayout::BelowInbox
                                         : below_mail ? zx::test::DovecotLayout::BelowMail
                                                      : zx::test::DovecotLayout::Root;
  try {
    const std::filesystem::path folder = argv[1];
    const auto certificates = zx::test::make_test_certificates({"localhost"}, {"127.0.0.1"}, folder);
    const zx::test::DovecotServer imap(
        certificates, argv[2], argv[3], layout,
        inbox_only ? zx::test::DovecotSpecialFolders::NamedOnly : zx::test::DovecotSpecialFolders::Made);
    const zx::test::SmtpTestPeer smtp(zx::test::SmtpTestPeer::Mode::ImplicitTls, certificates, folder,
                                      argv[2], argv[3], "");
    std::optional<zx::test::OlderImapServerRelay> older;
    if (older_server) older.emplace(imap.implicit_tls_port(), certificates);
    zx::test::ImapCommandProxy relay(older ? older->port() : imap.implicit_tls_port(), certificates);
    std::cout << "{\"imap_port\":" << imap.implicit_tls_port() << ",\"relay_port\":" << relay.port()
              << ",\"imap_starttls_port\":" << imap.starttls_port() << ",\"smtp_port\":" << smtp.port()
              << ",\"ca_file\":\"" << certificates.ca_file.string() << "\"}" << std::endl;
    Fronts fronts{certificates, {}};
    std::string line;
    while (std::getline(std::cin, line)) std::cout << answer(line, imap, smtp, relay, fronts) << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "zx-mail-test-peers: " << failure.what() << "\n";
    return 1;
  }
}
