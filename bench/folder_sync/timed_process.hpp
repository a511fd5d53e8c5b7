#pragma once
// Another program run to its end, timed from start to exit, with its peak resident memory.
#include <filesystem>
#include <string>
#include <vector>

namespace zx::bench {

struct ProcessRun {
  int exit_code = -1;  // -1 when it did not exit normally
  double seconds = 0;
  double peak_rss_mb = 0;
  double cpu_seconds = 0;  // user and system
};

// Runs `argv` (a path first) with its output and errors into `log`.
ProcessRun run_timed(const std::vector<std::string>& argv, const std::filesystem::path& log);

}  // namespace zx::bench
