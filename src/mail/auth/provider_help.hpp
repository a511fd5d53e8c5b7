#pragma once
// Per provider identifier (trimmed, ASCII case ignored): its official help page, the French label of
// the link to it, and whether an application password is recommended.
#include <optional>
#include <string_view>

namespace zx::mail {

std::optional<std::string_view> provider_help_url(std::string_view provider_id);
std::optional<std::string_view> provider_help_label(std::string_view provider_id);
bool recommends_app_password(std::string_view provider_id);

}  // namespace zx::mail
