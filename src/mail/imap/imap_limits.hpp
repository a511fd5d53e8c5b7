#pragma once
// The time limits of the IMAP client and the options of a connection. The defaults are the product's;
// tests shorten them and give their CA file by argument, never through a setting a user could change.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace zx::mail {

using std::chrono::milliseconds;

inline constexpr milliseconds kImapCommandLimit{30'000};
inline constexpr milliseconds kImapLogoutLimit{5'000};

struct ImapLimits {
  milliseconds connect{15'000};        // resolution and TCP connection
  milliseconds tls{15'000};            // each TLS handshake
  milliseconds greeting_read{15'000};  // each read of the greeting wait
  milliseconds starttls{15'000};
  milliseconds login{30'000};  // LOGIN, AUTHENTICATE PLAIN, AUTHENTICATE XOAUTH2, each
  // No read waits longer than this for a byte, even where a step sets no limit of its own: a server
  // that stalls in the middle of a response would otherwise hold the session forever.
  milliseconds inactivity{120'000};
};

struct ImapConnectOptions {
  std::optional<std::string> ca_file;  // trusted CAs instead of the system's (tests)
  ImapLimits limits;
  // Abandons `imap_connect` at whichever step it is; the session's own commands do not watch it
  // unless `stop_ends_session` is set.
  std::stop_token stop;
  // The session keeps watching `stop`: a stop closes it in the middle of any command (work that a
  // shutdown or a deadline of its own must end at once, such as the mirror jobs).
  bool stop_ends_session = false;
};

}  // namespace zx::mail
