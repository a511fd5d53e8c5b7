// The engine's sanitiser for the hostile-HTML tool: reads one HTML case a line on standard input and writes,
// a JSON line each, the body the engine would store for it and the number of remote images it blocked.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "mail/content/remote_images.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    const zx::mail::SanitizedHtml sanitized = zx::mail::sanitize_and_block_remote_images(line);
    const nlohmann::json answer = {{"html", sanitized.html}, {"remote_images_count", sanitized.count}};
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
