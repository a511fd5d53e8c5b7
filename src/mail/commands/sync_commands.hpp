#pragma once
// The network settings the connection test and the synchronisation now take, which their tests replace,
// and the SMTP half of the connection test.
#include "mail/imap/connection_test.hpp"
#include "mail/outbox/smtp_transport.hpp"
#include "mail/sync/account_sync.hpp"

namespace zx::mail {

struct SyncCommandNetwork {
  AccountSyncOptions imap;  // connection options and folder pass of the synchronisation and the test
  SmtpOverrides smtp;
};

// The SMTP half of the connection test: the outbox's transport, its connection test, and its failure
// in the connection test's words.
SmtpCandidateCheck smtp_connection_check(SmtpOverrides overrides);

}  // namespace zx::mail
