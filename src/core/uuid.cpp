#include "core/uuid.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include "core/crypto.hpp"

namespace zx::core {
namespace {

std::string format_uuid(const std::array<unsigned char, 16>& b) {
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

void set_version_and_variant(std::array<unsigned char, 16>& b, unsigned version) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | (version << 4));
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
}

// The 12-bit "rand_a" field serves as a counter within one millisecond (RFC 9562, method 1), so ids
// of one process stay ordered even when made faster than the clock ticks.
struct V7Clock {
  std::mutex mutex;
  std::uint64_t last_ms = 0;
  std::uint16_t counter = 0;
};

}  // namespace

std::string uuid_v4() {
  std::array<unsigned char, 16> b{};
  random_fill(b);
  set_version_and_variant(b, 4);
  return format_uuid(b);
}

std::string uuid_v7() {
  static V7Clock clock;
  std::array<unsigned char, 16> b{};
  random_fill(b);
  auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
  std::uint16_t counter = 0;
  {
    std::lock_guard lock(clock.mutex);
    if (now_ms <= clock.last_ms) {
      now_ms = clock.last_ms;
      if (++clock.counter > 0x0FFF) {  // counter spent: borrow the next millisecond
        ++now_ms;
        clock.counter = 0;
      }
    } else {
      clock.counter = static_cast<std::uint16_t>(b[7] & 0x03);  // a random start leaves room to count
    }
    clock.last_ms = now_ms;
    counter = clock.counter;
  }
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(now_ms >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>(counter >> 8);
  b[7] = static_cast<unsigned char>(counter & 0xFF);
  set_version_and_variant(b, 7);
  return format_uuid(b);
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace zx::core
