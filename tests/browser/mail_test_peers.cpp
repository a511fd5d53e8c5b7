// The mail servers of the page tests: a real Dovecot (IMAP) and an SMTP peer, both with TLS from a test
// CA made for the run, for one user. The Python tests cannot link the C++ fixtures, so this program runs
// them: it prints one JSON line with the ports and the CA file, then delivers into the INBOX each
// message file named on a line of its standard input, answering "delivered" or "refused"; the end of
// its input stops both servers.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/dovecot_server.hpp"
#include "support/smtp_test_server.hpp"
#include "support/test_ca.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: zx-mail-test-peers FOLDER USER PASSWORD\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    const auto certificates = zx::test::make_test_certificates({"localhost"}, {"127.0.0.1"}, folder);
    const zx::test::DovecotServer imap(certificates, argv[2], argv[3]);
    const zx::test::SmtpTestPeer smtp(zx::test::SmtpTestPeer::Mode::ImplicitTls, certificates, folder,
                                      argv[2], argv[3], "");
    std::cout << "{\"imap_port\":" << imap.implicit_tls_port() << ",\"imap_starttls_port\":"
              << imap.starttls_port() << ",\"smtp_port\":" << smtp.port() << ",\"ca_file\":\""
              << certificates.ca_file.string() << "\"}" << std::endl;
    std::string path;
    while (std::getline(std::cin, path)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream message;
      message << in.rdbuf();
      std::cout << (in && imap.deliver(message.str()) ? "delivered" : "refused") << std::endl;
    }
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "zx-mail-test-peers: " << failure.what() << "\n";
    return 1;
  }
}
