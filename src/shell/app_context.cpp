/*
 * Turns the asset table into the policy header of each HTML page. Every script and page that
 * decodes is hashed first; only then are the policies composed, because page_hash_sources gives a
 * page the hashes of all the scripts, wherever they stand in the table. The build runs on a thread
 * of its own, and its result comes back through a job held on the caller's stack.
 */
#include "shell/app_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <optional>

#include "shell/page_policy.hpp"

namespace zx::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::span<const AssetEntry> assets;
  std::optional<AppContext> result;
};

void* build_context_thread(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  // No exception may leave a thread: a failed build is reported through the empty result.
  try {
    job->result = build_app_context(job->assets);
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context(std::span<const AssetEntry> assets) {
  AppContext context{.profile = kMailProfile,
                     .assets = assets,
                     .script_hashes = {},
                     .inline_hashes = {},
                     .html_policies = {},
                     .launcher_connect_sources = ZX_LAUNCHER_CONNECT_SOURCES};
  for (const AssetEntry& entry : assets) {
    if (!entry.key.ends_with(".js") && !entry.key.ends_with(".html")) continue;
    const std::optional<std::string> text = decode_brotli(entry.brotli);
    // An entry that does not decode adds no hash. For an HTML page that also means no policy,
    // since the policies are made from the keys of inline_hashes; a page without inline scripts
    // still has its key there, with an empty list.
    if (!text) continue;
    if (entry.key.ends_with(".js")) {
      context.script_hashes.push_back(script_hash_source(*text));
    } else {
      context.inline_hashes.emplace(std::string(entry.key), inline_script_hashes(*text));
    }
  }
  std::ranges::sort(context.script_hashes);
  for (const auto& [key, inline_hashes] : context.inline_hashes) {
    context.html_policies.emplace(
        key, html_page_policy(page_base_policy(context, key), page_hash_sources(context, key)));
  }
  return context;
}

std::string page_base_policy(const AppContext& context, std::string_view key) {
  // The key is compared whole, leading slash included.
  if (key != "/index.html" || context.launcher_connect_sources.empty()) return std::string(kBasePolicy);
  return with_connect_sources(kBasePolicy, context.launcher_connect_sources);
}

std::vector<std::string> page_hash_sources(const AppContext& context, std::string_view key) {
  std::vector<std::string> hashes = context.script_hashes;
  if (const auto found = context.inline_hashes.find(key); found != context.inline_hashes.end()) {
    hashes.insert(hashes.end(), found->second.begin(), found->second.end());
  }
  return hashes;
}

std::expected<AppContext, ContextFailure> build_app_context_on_large_stack(
    std::span<const AssetEntry> assets) {
  // The thread writes into this local through a bare pointer, so the function must not return
  // before the join below.
  ContextJob job{.assets = assets, .result = std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::unexpected(ContextFailure::ThreadNotCreated);
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attributes, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, &build_context_thread, &job) == 0;
  // A created thread no longer needs the attributes, so they are released here whether or not the
  // creation succeeded.
  pthread_attr_destroy(&attributes);
  if (!created) return std::unexpected(ContextFailure::ThreadNotCreated);
  pthread_join(thread, nullptr);
  // Empty after the join only when the build threw.
  if (!job.result) return std::unexpected(ContextFailure::BuildFailed);
  return std::move(*job.result);
}

}  // namespace zx::shell
