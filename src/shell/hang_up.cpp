/*
 * Reads how SIGHUP is handled without changing it, and keeps the first answer for later calls.
 */
#include "shell/hang_up.hpp"

#include <csignal>

namespace zx::shell {
namespace {

bool ignored_now() {
  struct sigaction current {};
  return sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

bool hang_up_ends_the_program() {
  static const bool ends = !ignored_now();
  return ends;
}

}  // namespace zx::shell
