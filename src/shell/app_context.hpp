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
  // The origins the launcher page "/index.html" checks before it opens a workspace (a build setting,
  // none by default): its policy header admits connections to them, and no other page's does.
  std::string launcher_connect_sources;
};

AppContext build_app_context(std::span<const AssetEntry> assets);

// The configured policy an HTML page of the table starts from.
std::string page_base_policy(const AppContext& context, std::string_view key);

// The hash sources an HTML page of the table is sent with: every script's, then its inline scripts'.
std::vector<std::string> page_hash_sources(const AppContext& context, std::string_view key);

enum class ContextFailure {
  ThreadNotCreated,  // "unable to create thread with 8MiB stack"
  BuildFailed,       // the build ended abnormally on its thread
};

// Builds the context on its own 8 MiB thread and waits for it.
std::expected<AppContext, ContextFailure> build_app_context_on_large_stack(
    std::span<const AssetEntry> assets);

}  // namespace zx::shell
