#include "core/net/network_setup.hpp"

#include <curl/curl.h>

#include <csignal>
#include <mutex>

namespace zx::core {

void prepare_network_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace zx::core
