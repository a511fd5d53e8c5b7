/*
 * Turns each filing request into a short IMAP session of its own and reduces the outcome to a
 * bool: false for a security setting that does not parse, a failed connection or a failed APPEND.
 */
#include "mail/outbox/sent_copy.hpp"

#include "core/net/connection_security.hpp"
#include "mail/imap/imap_connect.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kSeenFlags = "(\\Seen)";

bool append_copy(const SentCopyRequest& request, ImapConnectOptions options) {
  const auto security = core::parse_security_setting(request.account.imap_security);
  if (!security) return false;
  options.stop = request.stop;
  auto session = imap_connect(request.account.imap_host, request.account.imap_port, *security,
                              request.credential, options);
  if (!session) return false;
  // A refused or timed-out APPEND drops the connection without LOGOUT.
  if (!session->append(request.mailbox, kSeenFlags, request.raw_message, kImapCommandLimit)) return false;
  imap_logout(std::move(*session));
  return true;
}

}  // namespace

SentCopier imap_sent_copier(ImapConnectOptions options) {
  // `append_copy` takes its options by value, so the stop token it sets for one request stays out
  // of the captured ones.
  return [options = std::move(options)](const SentCopyRequest& request) {
    return append_copy(request, options);
  };
}

}  // namespace zx::mail
