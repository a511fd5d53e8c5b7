/*
 * Brings the process-wide network state up once and gives each libcurl handle the same base
 * settings. A caller makes a handle, which may be null, wraps it in CurlOptions and passes that
 * here before adding its own options.
 */
#include "core/net/network_setup.hpp"

#include <curl/curl.h>

#include <csignal>
#include <mutex>

#include "core/net/tls_client_config.hpp"

namespace zx::core {

void prepare_network_once() {
  static std::once_flag once;
  // Threads that arrive during the first run block until it ends, so none goes on with the set-up
  // half done.
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

CurlHandle make_curl_handle() {
  prepare_network_once();
  return CurlHandle(curl_easy_init());
}

void set_secure_defaults(CurlOptions& options, const SecureTransfer& transfer) {
  options.set(CURLOPT_ERRORBUFFER, transfer.error_buffer)
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_VERBOSE, 0L)
      .set(CURLOPT_PROXY, "")
      .set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED))
      .set(CURLOPT_PROTOCOLS_STR, transfer.protocols)
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The library copies the text, so the temporary may go.
  const auto ca_file = transfer.ca_file ? transfer.ca_file : ca_file_from_environment();
  if (ca_file) options.set(CURLOPT_CAINFO, ca_file->c_str());
  // libcurl calls the progress callback only while this option is 0, and its default is 1.
  options.set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_XFERINFOFUNCTION, transfer.on_progress)
      .set(CURLOPT_XFERINFODATA, transfer.progress_data);
}

}  // namespace zx::core
