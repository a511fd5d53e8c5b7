#pragma once
// The process-wide state that network code needs, set up once.
//
// Contract:
// - `prepare_network_once` ignores SIGPIPE and initialises libcurl's global state. The first call does
//   the work; later calls return at once. Thread-safe, but libcurl asks for its global set-up before
//   any other thread runs: the program's entry points call it first, and every network entry point
//   (HTTP client, SMTP exchange, TLS settings) calls it again so that tests and tools that skip those
//   entry points are covered too.
// - SIGPIPE stays ignored for the life of the process: OpenSSL and libcurl write with write(2), and a
//   peer that hangs up mid-write must end that connection with an error, not the process.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace zx::core {

void prepare_network_once();

// The libcurl transfer handle of the engine's HTTP client and SMTP transport, and the settings every
// one of their transfers shares.
//
// Contract:
// - `make_curl_handle` prepares the process (see `prepare_network_once`) and gives a handle owned by the
//   caller, freed with it; none when the library cannot make one.
// - `set_secure_defaults` fixes what no transfer may change: no signals (handles run on worker
//   threads), nothing read from the environment (no proxy variables, no netrc), only the given
//   protocols, TLS 1.2 at least with the peer's certificate chain and host name verified against the
//   system's CAs or the CA file (the given one, else the one SSL_CERT_FILE names, the file the IMAP
//   client's OpenSSL store honours), and the caller's progress callback, which ends the transfer by
//   answering non-zero. Set again after every `curl_easy_reset`.
// - `CurlOptions` sets options in order and keeps the first failure; later options are skipped.
struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

CurlHandle make_curl_handle();

class CurlOptions {
 public:
  explicit CurlOptions(CURL* handle) : handle_(handle) {}

  template <class Value>
  CurlOptions& set(CURLoption option, Value value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode result() const { return result_; }

 private:
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

struct SecureTransfer {
  const char* protocols = "https";  // libcurl's list, as "https" or "smtp,smtps"
  std::optional<std::string> ca_file;
  char* error_buffer = nullptr;  // CURL_ERROR_SIZE bytes, alive until the transfer ends
  curl_xferinfo_callback on_progress = nullptr;
  void* progress_data = nullptr;
};

void set_secure_defaults(CurlOptions& options, const SecureTransfer& transfer);

}  // namespace zx::core
