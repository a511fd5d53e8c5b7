#pragma once
// Hashing, the system's random source and the wiping of secrets (OpenSSL).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zx::core {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);
std::string sha256_hex(std::span<const unsigned char> data);

// Fills `out` from the system's cryptographic random source. Aborts if that source fails: no
// identifier or key may ever come from a weaker one.
void random_fill(std::span<unsigned char> out);

// Overwrites memory that held a secret; the compiler cannot drop it as a dead store.
void wipe(void* data, std::size_t size);
void wipe(std::string& secret);
void wipe(std::vector<unsigned char>& secret);

// A string that wipes itself when it is released: for passwords, tokens and keys in transit.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  SecretString(const SecretString& other) : value_(other.value_) {}
  SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { wipe(other.value_); }
  SecretString& operator=(SecretString other) noexcept {
    wipe(value_);
    value_.swap(other.value_);
    return *this;
  }
  ~SecretString() { wipe(value_); }

  const std::string& view() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace zx::core
