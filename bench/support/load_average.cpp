/*
 * Reads the first number in /proc/loadavg, the kernel's one-minute load average.
 */
#include "load_average.hpp"

#include <fstream>

namespace zx::bench {

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one_minute = 0;
  in >> one_minute;
  return one_minute;
}

}  // namespace zx::bench
