/*
 * Times two external mail indexers on a Maildir folder through shell commands whose output is
 * discarded. Both functions return a default result when the tool is not found, and do their setup
 * before the clock starts, so only the indexing command is timed.
 */
#include "peer_indexers.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace zx::bench {
namespace fs = std::filesystem;

namespace {

// Seconds the shell command took, or none when it failed.
std::optional<double> time_command(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool have_tool(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

PeerRun time_mu_index(const fs::path& maildir, const fs::path& mu_home) {
  if (!have_tool("mu")) return {};
  const std::string init = fmt::format("mu init --quiet --muhome='{}' --maildir='{}' >/dev/null 2>&1",
                                       mu_home.string(), fs::absolute(maildir).string());
  // Installed but without a time, which the benchmark's table prints as failed rather than not
  // installed.
  if (std::system(init.c_str()) != 0) return {true, std::nullopt};
  return {true,
          time_command(fmt::format("mu index --quiet --muhome='{}' >/dev/null 2>&1", mu_home.string()))};
}

PeerRun time_notmuch_new(const fs::path& maildir, const fs::path& work) {
  if (!have_tool("notmuch")) return {};
  const fs::path copy = work / "notmuch-mail";
  // notmuch keeps its database inside the mail folder, so it gets a tree of its own. Hard links
  // spare copying the messages but need both trees on one filesystem; otherwise this throws.
  fs::copy(maildir, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  const fs::path config = work / "notmuch-config";
  std::ofstream(config) << "[database]\npath=" << copy.string()
                        << "\n[user]\nname=Moi\nprimary_email=moi@exemple.ch\n[new]\ntags=unread;inbox;\n";
  return {true, time_command(
                    fmt::format("NOTMUCH_CONFIG='{}' notmuch new --quiet >/dev/null 2>&1", config.string()))};
}

}  // namespace zx::bench
