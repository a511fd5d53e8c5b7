#pragma once
// The connection test and the synchronisation now, with the network settings their tests give.
#include "mail/imap/account_sync.hpp"
#include "mail/imap/connection_test.hpp"
#include "mail/outbox/smtp_transport.hpp"
#include "mail/state/command_body.hpp"

namespace zx::mail {

struct SyncCommandNetwork {
  AccountSyncOptions imap;  // connection options and folder pass of the synchronisation and the test
  SmtpOverrides smtp;
};

void add_sync_command_bodies(CommandBodies& bodies, const SyncCommandNetwork& network);

// The SMTP half of the connection test: the outbox's transport, its connection test, and its failure
// in the connection test's words.
SmtpCandidateCheck smtp_connection_check(SmtpOverrides overrides);

}  // namespace zx::mail
