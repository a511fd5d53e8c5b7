#pragma once
// Builds a record with a few fields set and the rest at their defaults, without designated
// initializers (which warn about every member left out).
#include <utility>

namespace zx::test {

template <class T, class F>
T build(F&& set) {
  T record{};
  std::forward<F>(set)(record);
  return record;
}

}  // namespace zx::test
