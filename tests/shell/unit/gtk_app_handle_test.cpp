/*
 * Checks that a file URL gives a path only when it points to this machine.
 */
#include "shell/gtk_app_handle.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zx::shell {
namespace {

TEST(FileUrl, OnlyLocalFileUrlsGiveAPath) {
  // An empty host and localhost both count as local, and %20 becomes a space. Another host or a
  // path without a leading slash gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///home/u/Kelvo%20Cabinet", "/home/u/Kelvo Cabinet"},
      {"file://localhost/home/u/intake", "/home/u/intake"},
      {"file://fileserver/share/intake", std::nullopt},
      {"https://example.org/intake", std::nullopt},
      {"file:relative", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(local_path_from_file_url(url), path) << url;
}

}  // namespace
}  // namespace zx::shell
