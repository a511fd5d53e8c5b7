#include <cstdio>
#include <cstdlib>

#include "core/net/network_setup.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  // Before the shell starts any thread, as libcurl asks.
  zx::core::prepare_network_once();
  const int code = zx::shell::run(argc, argv);
  // Nothing needs flushing beyond the standard streams: store writes are committed as they happen, the
  // outbox sender has ended or was waited for long enough (run), and the other background tasks end
  // with the process instead of holding its exit.
  std::fflush(nullptr);
  std::_Exit(code);
}
