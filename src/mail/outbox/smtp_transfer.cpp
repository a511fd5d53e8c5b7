// The SMTP exchange itself, over the transfer library (libcurl).
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "core/net/network_setup.hpp"
#include "mail/outbox/smtp_stop_deadline.hpp"
#include "mail/outbox/smtp_transport.hpp"

namespace zx::mail {
namespace {

struct Upload {
  std::string_view data;
  std::size_t offset = 0;
  const std::function<bool()>* message_ending = nullptr;
  bool ending_withheld = false;  // the caller held the last bytes back
};

using Clock = std::chrono::steady_clock;

// What the exchange has shown so far, to bound its waits. The library has one limit for every reply;
// this keeps the short one for every wait up to the end of the message and gives the reply to that
// end the long one. Used by the library's callbacks, on the calling thread only.
struct Watch {
  std::stop_token stop;
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds data_end_timeout;
  const Upload* upload = nullptr;
  const SmtpSendEvents* events = nullptr;
  curl_off_t body_size = 0;  // 0: nothing to send (a connection test)
  Clock::time_point last_sign_of_life = Clock::now();
  curl_off_t uploaded = 0;
  bool body_sent = false;
  bool end_replied = false;  // the reply to the end of the message came
  bool accepted = false;     // and it was positive
  bool timed_out = false;
  std::string reply = {};         // the lines of the reply being read
  std::string last_refusal = {};  // the latest whole 4xx or 5xx reply
};

// The caller's event, run from inside the library's callbacks, which no exception may cross.
void tell(const std::function<void()>& event) noexcept {
  try {
    if (event) event();
  } catch (...) {
    // Only an exhausted allocator gets here; the exchange goes on as if nothing was recorded.
  }
}

// The caller's answer to the end of the message, asked from inside the library's callbacks, which no
// exception may cross: one (an exhausted allocator) holds the end back, the side that never sends twice.
bool may_end(const std::function<bool()>& message_ending) noexcept {
  try {
    return !message_ending || message_ending();
  } catch (...) {
    return false;
  }
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t length = std::min(size * count, upload->data.size() - upload->offset);
  // Asked before the library has the last bytes, so the end-of-message mark that follows them can
  // never reach the server unannounced. Held back, the exchange ends here: the library sends the
  // mark only after the last bytes, so the server drops the unfinished message.
  if (length > 0 && upload->offset + length == upload->data.size() && !may_end(*upload->message_ending)) {
    upload->ending_withheld = true;
    return CURL_READFUNC_ABORT;
  }
  std::memcpy(buffer, upload->data.data() + upload->offset, length);
  upload->offset += length;
  return length;
}

// Replies of a NOOP are not wanted; without this the library would print them.
std::size_t on_write(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// Reply lines as they can be shown: the server's words end up in the outbox list, so they are kept
// short and to printable ASCII (what RFC 5321 replies are made of), anything else replaced.
constexpr std::size_t kLongestReply = 512;

// "554-first line" then "554 last line" read "554 first line last line".
void add_reply_line(std::string& reply, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (reply.empty()) reply = line.substr(0, 3);
  const std::string_view text = line.substr(std::min<std::size_t>(4, line.size()));
  if (!text.empty()) reply += ' ';
  for (char c : text) {
    if (reply.size() >= kLongestReply) return;
    const auto byte = static_cast<unsigned char>(c);
    reply += byte >= 0x20 && byte < 0x7F ? c : byte < 0x20 ? ' ' : '?';
  }
}

// The last line of a reply has a space (or nothing) after its code.
bool ends_reply(std::string_view line) {
  return line.size() < 4 || line[3] != '-';
}

void note_reply_line(Watch& watch, std::string_view line) {
  add_reply_line(watch.reply, line);
  if (!ends_reply(line)) return;
  if (line[0] == '4' || line[0] == '5') watch.last_refusal = watch.reply;
  watch.reply.clear();
}

// Every reply line is a sign of life; the library hands the replies over as header lines. The first
// reply after the whole message is the one to its end.
std::size_t on_header(char* line, std::size_t size, std::size_t count, void* user) {
  auto* watch = static_cast<Watch*>(user);
  watch->last_sign_of_life = Clock::now();
  if (size * count == 0) return 0;
  note_reply_line(*watch, std::string_view(line, size * count));
  const bool whole_message_out = watch->body_size > 0 && watch->upload->offset == watch->upload->data.size();
  if (whole_message_out && !watch->end_replied) {
    watch->end_replied = true;  // what follows answers QUIT
    watch->accepted = line[0] == '2';
    if (watch->accepted) tell(watch->events->accepted);
  }
  return size * count;
}

// Called at least once a second while the exchange waits; a non-zero answer ends it. Before the end of
// the message that leaves out the end-of-message mark, so a message cut off there is never taken.
// Once the server may hold the message its reply is awaited for the stop grace, which the stop
// deadline enforces to the moment.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* watch = static_cast<Watch*>(user);
  const Clock::time_point now = Clock::now();
  if (uploaded != watch->uploaded) {
    watch->uploaded = uploaded;
    watch->last_sign_of_life = now;
  }
  // Counted with the DATA phase's added dots, so this may come a few bytes early: then a failure
  // counts as one of unknown outcome, which is the side that never sends twice.
  if (!watch->body_sent && watch->body_size > 0 && uploaded >= watch->body_size) {
    watch->body_sent = true;
    watch->last_sign_of_life = now;
  }
  if (watch->stop.stop_requested() && (!watch->body_sent || watch->accepted)) return 1;
  const std::chrono::milliseconds limit =
      watch->body_sent && !watch->accepted ? watch->data_end_timeout : watch->timeout;
  if (now - watch->last_sign_of_life <= limit) return 0;
  watch->timed_out = true;
  return 1;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string url_of(const std::string& server, std::uint16_t port, SmtpTlsMode mode) {
  const bool ipv6 = server.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", mode == SmtpTlsMode::Wrapper ? "smtps" : "smtp", ipv6 ? "[" : "",
                     server, ipv6 ? "]" : "", port);
}

std::string login_options(const std::vector<SmtpMechanism>& mechanisms) {
  std::string out;
  for (SmtpMechanism mechanism : mechanisms) {
    if (!out.empty()) out += ';';
    out += mechanism == SmtpMechanism::Plain   ? "AUTH=PLAIN"
           : mechanism == SmtpMechanism::Login ? "AUTH=LOGIN"
                                               : "AUTH=XOAUTH2";
  }
  return out;
}

long whole_seconds(std::chrono::milliseconds duration) {
  return std::max<long>(1, static_cast<long>((duration.count() + 999) / 1000));
}

SmtpError failure_of(CURL* handle, CURLcode rc, const Watch& watch, const char* error_buffer) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t uploaded = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  SmtpError error;
  if (code > 0) error.reply_code = static_cast<int>(code);
  // The library keeps the code of the last reply before QUIT; the refusal is the reply that gave it.
  if (code >= 400 && watch.last_refusal.starts_with(std::to_string(code)))
    error.server_reply = watch.last_refusal;
  error.timed_out = rc == CURLE_OPERATION_TIMEDOUT || watch.timed_out;
  error.certificate_refused = rc == CURLE_PEER_FAILED_VERIFICATION;
  // A 4xx or 5xx reply to the end of the message is the server's answer: it did not take it.
  const bool refused = code >= 400 && code <= 599;
  error.ending_withheld = watch.upload != nullptr && watch.upload->ending_withheld;
  error.outcome_unknown = watch.body_size > 0 && std::max(uploaded, watch.uploaded) >= watch.body_size &&
                          !refused && !error.ending_withheld;
  if (watch.timed_out)
    error.text = "the server did not answer in time";
  else
    error.text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  return error;
}

}  // namespace

std::expected<void, SmtpError> SmtpTransport::send_raw(const SmtpEnvelope& envelope, std::string_view message,
                                                       std::stop_token stop,
                                                       const SmtpSendEvents& events) const {
  return exchange(&envelope, message, std::move(stop), events);
}

std::expected<void, SmtpError> SmtpTransport::test_connection(std::stop_token stop) const {
  return exchange(nullptr, {}, std::move(stop), {});
}

std::expected<void, SmtpError> SmtpTransport::exchange(const SmtpEnvelope* envelope, std::string_view message,
                                                       std::stop_token stop,
                                                       const SmtpSendEvents& events) const {
  // Before the handle, which may still close a socket through it when it is released.
  SmtpStopDeadline deadline(stop, stop_grace_);
  const core::CurlHandle easy = core::make_curl_handle();
  if (!easy)
    return std::unexpected(SmtpError{std::nullopt, false, "the SMTP library could not be initialised"});
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Upload upload{message, 0, &events.message_ending};
  Watch watch{std::move(stop), timeout_, data_end_timeout_, &upload, &events};
  if (envelope != nullptr) watch.body_size = static_cast<curl_off_t>(message.size());
  Slist recipients;
  std::string mail_from;
  const std::string url = url_of(server_, port_, tls_mode_);
  const std::string options_text = login_options(mechanisms_);
  const bool oauth = mechanisms_ == std::vector<SmtpMechanism>{SmtpMechanism::XOAuth2};

  core::CurlOptions options(h);
  core::set_secure_defaults(options, {.protocols = "smtp,smtps",
                                      .ca_file = ca_file_,
                                      .error_buffer = error_buffer,
                                      .on_progress = &on_progress,
                                      .progress_data = &watch});
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL))
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()))
      // Closed at the end of the exchange, so that QUIT is awaited under this exchange's watch and
      // not later, when the handle is released, under the library's own limits.
      .set(CURLOPT_FORBID_REUSE, 1L)
      // The watch bounds the waits before the end of the message more tightly.
      .set(CURLOPT_SERVER_RESPONSE_TIMEOUT,
           whole_seconds(envelope != nullptr ? std::max(timeout_, data_end_timeout_) : timeout_))
      .set(CURLOPT_USERNAME, username_.c_str())
      .set(oauth ? CURLOPT_XOAUTH2_BEARER : CURLOPT_PASSWORD, secret_.view().c_str())
      .set(CURLOPT_LOGIN_OPTIONS, options_text.c_str())
      .set(CURLOPT_WRITEFUNCTION, &on_write)
      .set(CURLOPT_HEADERFUNCTION, &on_header)
      .set(CURLOPT_HEADERDATA, &watch)
      .set(CURLOPT_OPENSOCKETFUNCTION, &SmtpStopDeadline::open_socket)
      .set(CURLOPT_OPENSOCKETDATA, &deadline)
      .set(CURLOPT_CLOSESOCKETFUNCTION, &SmtpStopDeadline::close_socket)
      .set(CURLOPT_CLOSESOCKETDATA, &deadline);
  if (envelope != nullptr) {
    mail_from = "<" + envelope->sender + ">";
    for (const std::string& recipient : envelope->recipients) {
      curl_slist* grown = curl_slist_append(recipients.get(), ("<" + recipient + ">").c_str());
      if (grown == nullptr) return std::unexpected(SmtpError{std::nullopt, false, "out of memory"});
      (void)recipients.release();
      recipients.reset(grown);
    }
    options.set(CURLOPT_MAIL_FROM, mail_from.c_str())
        .set(CURLOPT_MAIL_RCPT, recipients.get())
        .set(CURLOPT_UPLOAD, 1L)
        .set(CURLOPT_READFUNCTION, &on_read)
        .set(CURLOPT_READDATA, &upload)
        .set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  } else {
    options.set(CURLOPT_CUSTOMREQUEST, "NOOP");
  }
  CURLcode rc = options.result();
  if (rc == CURLE_OK) rc = curl_easy_perform(h);
  // Accepted is sent, whatever ended the exchange after that reply (a stop during QUIT, say).
  if (rc == CURLE_OK || watch.accepted) return {};

  return std::unexpected(failure_of(h, rc, watch, error_buffer));
}

}  // namespace zx::mail
