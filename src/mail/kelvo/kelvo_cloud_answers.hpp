#pragma once
// What the cloud service's answer to one upload means: a document id (possibly none) for 200 and 201,
// otherwise the French sentence the user is shown. Pure function; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// `body` is the answer's text; one that is not JSON counts as JSON null.
std::expected<std::optional<std::string>, std::string> map_cloud_upload_status(long status,
                                                                               std::string_view body);

}  // namespace zx::mail
