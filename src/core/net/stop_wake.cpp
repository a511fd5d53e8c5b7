#include "core/net/stop_wake.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace zx::core {

void StopWake::Signal::operator()() const noexcept {
  const std::uint64_t one = 1;
  // An eventfd write of 8 bytes only fails when the counter would overflow, which cannot matter here.
  [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
}

StopWake::StopWake(std::stop_token stop) : stop_(std::move(stop)) {
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Running out of descriptors this early leaves no sound way to wait; callers treat it as fatal.
  if (fd_ < 0) throw std::runtime_error("eventfd");
  callback_.emplace(stop_, Signal{fd_});
}

StopWake::~StopWake() {
  callback_.reset();
  close(fd_);
}

}  // namespace zx::core
