/*
 * Pins down which addresses and URLs the image proxy accepts. One table sends parsed IP literals
 * to is_forbidden_proxy_ip; the other sends raw strings to validate_image_proxy_url and compares
 * the exact error text. The last URL rows join the two, since a host that is an address gets an
 * address verdict. The tests share no state, and a failing row prints its own input.
 */
#include <gtest/gtest.h>

#include "mail/content/image_proxy.hpp"

namespace zx::mail {
namespace {

TEST(ImageProxyUrl, ClassifiesAddresses) {
  struct Case {
    const char* address;
    bool forbidden;
  };
  const Case cases[] = {
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"10.20.30.40", true},
      {"100.64.0.1", true},
      {"100.128.0.1", false},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"169.254.169.254", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.0.0.8", true},
      {"192.0.2.1", false},
      {"192.168.1.1", true},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.20.0.1", false},
      {"224.0.0.251", true},
      {"239.255.255.250", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      {"::", true},
      {"::1", true},
      {"::7f00:1", true},  // IPv4-compatible
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"64:ff9b::a00:1", true},
      {"2002:a00:1::", true},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", true},
      {"ff02::1", true},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
  };
  for (const auto& c : cases) {
    const auto ip = core::parse_ip_literal(c.address);
    // A literal that does not parse stops the test here, before the dereference below.
    ASSERT_TRUE(ip) << c.address;
    EXPECT_EQ(is_forbidden_proxy_ip(*ip), c.forbidden) << c.address;
  }
}

TEST(ImageProxyUrl, ChecksUrlsInOrder) {
  struct Case {
    const char* url;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"  https://img.example.com/a.png ", ""},
      {"http://93.184.216.34/a.png", ""},
      {"http://[2606:4700::1111]/a.png", ""},
      {"not a url", "URL image invalide"},
      {"https://", "URL image invalide"},
      {"ftp://img.example.com/a.png", "Protocole image interdit"},
      {"javascript:alert(1)", "Protocole image interdit"},
      {"https://user@img.example.com/a.png", "Identifiants dans URL image interdits"},
      {"https://:pw@img.example.com/a.png", "Identifiants dans URL image interdits"},
      {"file:///etc/passwd", "Protocole image interdit"},
      {"http://LOCALHOST/a.png", "Hote local interdit pour le proxy d'images"},
      {"http://printer.local/a.png", "Hote local interdit pour le proxy d'images"},
      {"http://metadata.google.internal/", "Hote local interdit pour le proxy d'images"},
      {"http://app.localhost:8080/", "Hote local interdit pour le proxy d'images"},
      {"http://[::1]/a.png", "Adresse IP privee ou loopback interdite"},
      {"http://10.1.2.3/a.png", "Adresse IP privee ou loopback interdite"},
      {"http://[::ffff:192.168.0.1]/a.png", "Adresse IP privee ou loopback interdite"},
      {"http://127.1/a.png", "Adresse IP privee ou loopback interdite"},
      {"http://0x7f.0.0.1/a.png", "Adresse IP privee ou loopback interdite"},
      {"http://2130706433/a.png", "Adresse IP privee ou loopback interdite"},
      {"http://0/a.png", "Adresse IP privee ou loopback interdite"},
  };
  for (const auto& c : cases) {
    const auto url = validate_image_proxy_url(c.url);
    if (std::string_view(c.error).empty()) {
      // The streamed url.error() is evaluated only when the check fails, so an accepted URL is not
      // asked for an error.
      EXPECT_TRUE(url) << c.url << ": " << url.error();
    } else {
      ASSERT_FALSE(url) << c.url;
      EXPECT_EQ(url.error(), c.error) << c.url;
    }
  }
}

}  // namespace
}  // namespace zx::mail
