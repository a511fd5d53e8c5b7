/*
 * Creates a uniquely named folder with mkdtemp and deletes it recursively on destruction, where
 * the error code keeps a failed removal from throwing out of the destructor.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace zx::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zx-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zx::test
