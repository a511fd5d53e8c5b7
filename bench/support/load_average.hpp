#pragma once
// The machine's load over the last minute, printed beside each figure: on a shared machine only
// figures taken at a like load compare.
namespace zx::bench {

// 0 when /proc/loadavg cannot be read.
double load_average();

}  // namespace zx::bench
