/*
 * Keeps picked files and folders as two sets of path texts and answers whether a path is in one;
 * remembering and asking go through the same canonical form, so two spellings of one path match.
 */
#include "mail/state/picked_paths.hpp"

namespace zx::mail {

std::string canonical_path_text(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) return {};
  // A trailing slash is then cut: "/srv/in/" gives "/srv/in", while "/" stays whole.
  std::string text = canonical.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void PickedPaths::remember(PickedKind kind, const std::filesystem::path& path) {
  std::string key = canonical_path_text(path);
  if (key.empty()) return;
  std::lock_guard lock(mutex_);
  (kind == PickedKind::File ? files_ : folders_).insert(std::move(key));
}

bool PickedPaths::contains(PickedKind kind, const std::filesystem::path& path) const {
  const std::string key = canonical_path_text(path);
  if (key.empty()) return false;
  std::lock_guard lock(mutex_);
  const auto& list = kind == PickedKind::File ? files_ : folders_;
  return list.contains(key);
}

}  // namespace zx::mail
