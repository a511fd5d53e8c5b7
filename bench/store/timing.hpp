#pragma once
// Repeated timing of one operation, reported as p50 and p95 in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zx::bench {

struct Sample {
  std::string name;
  double p50_ms = 0;
  double p95_ms = 0;
  double goal_ms = 0;
  bool skipped = false;
};

// Operations whose name holds this text are timed, the others skipped (empty: all of them).
inline std::string& only_operations() {
  static std::string text;
  return text;
}

inline bool selected(std::string_view name) {
  return name.find(only_operations()) != std::string_view::npos;
}

// Runs `op` a few times untimed (warm caches), then `runs` times timed.
template <class Op>
Sample time_op(std::string name, double goal_ms, int runs, Op&& op) {
  if (!selected(name)) return {std::move(name), 0, 0, goal_ms, true};
  for (int i = 0; i < 3; ++i) op();
  std::vector<double> ms;
  ms.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    op();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  return {std::move(name), at(0.50), at(0.95), goal_ms};
}

inline void print_table(const std::vector<Sample>& samples) {
  std::printf("| %-44s | %8s | %8s | %7s | %-4s |\n", "operation", "p50 ms", "p95 ms", "goal ms", "ok");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(9, '-').c_str(), std::string(6, '-').c_str());
  for (const Sample& s : samples) {
    if (s.skipped) continue;
    std::printf("| %-44s | %8.2f | %8.2f | %7.0f | %-4s |\n", s.name.c_str(), s.p50_ms, s.p95_ms, s.goal_ms,
                s.p95_ms <= s.goal_ms ? "yes" : "NO");
  }
}

}  // namespace zx::bench
