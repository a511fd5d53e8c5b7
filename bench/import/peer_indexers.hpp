#pragma once
// The terminal indexers a user would pick instead of us, run on the same Maildir folder as whole
// processes: `mu index` (its database then serves the search table's `mu find`) and `notmuch new`.
#include <filesystem>
#include <optional>
#include <string>

namespace zx::bench {

struct PeerRun {
  bool installed = false;
  std::optional<double> seconds;  // none when the tool failed
};

bool have_tool(const char* name);

// mu's database goes to `mu_home`.
PeerRun time_mu_index(const std::filesystem::path& maildir, const std::filesystem::path& mu_home);

// notmuch keeps its index inside the mail folder: it gets a copy of hard links under `work`.
PeerRun time_notmuch_new(const std::filesystem::path& maildir, const std::filesystem::path& work);

}  // namespace zx::bench
