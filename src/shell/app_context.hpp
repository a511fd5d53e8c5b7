#pragma once
// The application context: what the shell needs before its event loop starts, built once on a thread
// with an 8 MiB stack and read-only afterwards.
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "shell/app_profile.hpp"
#include "shell/asset_table.hpp"

namespace zx::shell {

struct AppContext {
  AppProfile profile;
  std::span<const AssetEntry> assets;
  std::vector<std::string> script_hashes;  // one per script of the table, ascending byte order
  // Per HTML page of the table: the hashes of its inline scripts, and the policy header it is sent with.
  std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes;
  std::map<std::string, std::string, std::less<>> html_policies;
};

AppContext build_app_context(std::span<const AssetEntry> assets);

enum class ContextFailure {
  ThreadNotCreated,  // "unable to create thread with 8MiB stack"
  BuildFailed,       // the build ended abnormally on its thread
};

// Builds the context on its own 8 MiB thread and waits for it.
std::expected<AppContext, ContextFailure> build_app_context_on_large_stack(
    std::span<const AssetEntry> assets);

}  // namespace zx::shell
