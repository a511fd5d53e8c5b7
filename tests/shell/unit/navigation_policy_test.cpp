/*
 * Checks the two decisions made about an address, one for navigating in place and one for opening
 * a new window. Each row holds both answers because they can differ: an own page is allowed in
 * place but blocked as a new window, while mailto: is blocked in place and opened externally from
 * a new window.
 */
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::shell {
namespace {

using D = NavigationDecision;

struct Case {
  std::string url;
  D navigation;
  D new_window;
};

TEST(NavigationPolicy, DecidesEachKindOfAddress) {
  // An own page needs the exact host, without port or user. A blob: address is judged by the
  // origin inside it. For https, a written-out 443 equals no port, whereas 8443, a user name or a
  // password alone blocks the address.
  const std::vector<Case> cases = {
      {"zxapp://localhost/mail-v2.html", D::Allow, D::Block},
      {"zxapp://localhost/mail-v2.html?x=1#top", D::Allow, D::Block},
      {"zxapp://localhost:8080/mail-v2.html", D::Block, D::Block},
      {"zxapp://other/mail-v2.html", D::Block, D::Block},
      {"zxapp://user@localhost/mail-v2.html", D::Block, D::Block},
      {"blob:zxapp://localhost/5b1d1f3c-0000-4000-8000-000000000000", D::Allow, D::Block},
      {"blob:https://example.org/5b1d1f3c", D::Block, D::Block},
      {"about:blank", D::Allow, D::Block},
      {"about:srcdoc", D::Allow, D::Block},
      {"about:blank#frag", D::Block, D::Block},
      {"https://example.org/page", D::OpenExternal, D::OpenExternal},
      {"https://example.org:443/page", D::OpenExternal, D::OpenExternal},
      {"https://example.org:8443/page", D::Block, D::Block},
      {"https://user@example.org/", D::Block, D::Block},
      {"https://:secret@example.org/", D::Block, D::Block},
      {"http://example.org/", D::Block, D::Block},
      {"http://localhost/mail-v2.html", D::Block, D::Block},
      {"mailto:a@example.org", D::Block, D::OpenExternal},
      {"tel:+41000000000", D::Block, D::OpenExternal},
      {"data:text/html,hi", D::Block, D::Block},
      {"file:///etc/passwd", D::Block, D::Block},
      {"javascript:alert(1)", D::Block, D::Block},
      {"not a url", D::Block, D::Block},
      {"", D::Block, D::Block},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.url), c.navigation) << c.url;
    EXPECT_EQ(decide_new_window(c.url), c.new_window) << c.url;
  }
}

}  // namespace
}  // namespace zx::shell
