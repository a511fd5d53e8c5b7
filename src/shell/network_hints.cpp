#include "shell/network_hints.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zx::shell {
namespace {

// WebKitGTK's own names. Its older switch, the "enable-dns-prefetching" setting, is deprecated and
// already off by default; these features are what governs the hints now.
constexpr std::array<std::string_view, 3> kNetworkHintFeatures = {"LinkDNSPrefetch", "LinkPreconnect",
                                                                  "LinkPreconnectEarlyHints"};

}  // namespace

void turn_off_network_hints(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* identifier = webkit_feature_get_identifier(feature);
    if (identifier == nullptr) continue;
    if (std::ranges::find(kNetworkHintFeatures, std::string_view(identifier)) != kNetworkHintFeatures.end())
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace zx::shell
