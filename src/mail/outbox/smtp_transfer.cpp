// The SMTP exchange itself, over the transfer library (libcurl).
#include <curl/curl.h>
#include <fmt/format.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

#include "mail/outbox/smtp_transport.hpp"

namespace zx::mail {
namespace {

void ensure_library_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A peer that hangs up while TLS writes would otherwise end the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct Upload {
  std::string_view data;
  std::size_t offset = 0;
};

struct Progress {
  std::stop_token stop;
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t length = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, length);
  upload->offset += length;
  return length;
}

// Replies of a NOOP are not wanted; without this the library would print them.
std::size_t on_write(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Progress*>(user)->stop.stop_requested() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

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

}  // namespace

std::expected<void, SmtpError> SmtpTransport::send_raw(const SmtpEnvelope& envelope, std::string_view message,
                                                       std::stop_token stop) const {
  return exchange(&envelope, message, std::move(stop));
}

std::expected<void, SmtpError> SmtpTransport::test_connection(std::stop_token stop) const {
  return exchange(nullptr, {}, std::move(stop));
}

std::expected<void, SmtpError> SmtpTransport::exchange(const SmtpEnvelope* envelope, std::string_view message,
                                                       std::stop_token stop) const {
  ensure_library_ready();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return std::unexpected(SmtpError{std::nullopt, false, "the SMTP library could not be initialised"});
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Upload upload{message};
  Progress progress{std::move(stop)};
  Slist recipients;
  std::string mail_from;
  const std::string url = url_of(server_, port_, tls_mode_);
  const std::string options = login_options(mechanisms_);
  const bool oauth = mechanisms_ == std::vector<SmtpMechanism>{SmtpMechanism::XOAuth2};

  CURLcode rc = CURLE_OK;
  const auto set = [&rc, h](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (ca_file_) set(CURLOPT_CAINFO, ca_file_->c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
  set(CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(timeout_));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, whole_seconds(timeout_));
  set(CURLOPT_USERNAME, username_.c_str());
  set(oauth ? CURLOPT_XOAUTH2_BEARER : CURLOPT_PASSWORD, secret_.view().c_str());
  set(CURLOPT_LOGIN_OPTIONS, options.c_str());
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &progress);
  if (envelope != nullptr) {
    mail_from = "<" + envelope->sender + ">";
    for (const std::string& recipient : envelope->recipients) {
      curl_slist* grown = curl_slist_append(recipients.get(), ("<" + recipient + ">").c_str());
      if (grown == nullptr) return std::unexpected(SmtpError{std::nullopt, false, "out of memory"});
      (void)recipients.release();
      recipients.reset(grown);
    }
    set(CURLOPT_MAIL_FROM, mail_from.c_str());
    set(CURLOPT_MAIL_RCPT, recipients.get());
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, &upload);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  } else {
    set(CURLOPT_CUSTOMREQUEST, "NOOP");
  }
  if (rc == CURLE_OK) rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return {};

  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  SmtpError error;
  if (code > 0) error.reply_code = static_cast<int>(code);
  error.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  error.text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  return std::unexpected(std::move(error));
}

}  // namespace zx::mail
