/*
 * Runs parse_url over tables of inputs and compares the serialised address, the host fields or the
 * refusal with what is expected. Accepted inputs are asserted before the result is dereferenced,
 * so a failed parse ends the test with its error text. No base address is given, which is why
 * relative references belong among the refusals.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace zx::core {
namespace {

TEST(Url, ParsesAndSerialisesLikeBrowsers) {
  struct Case {
    const char* in;
    const char* href;
  };
  // Port 80 vanishes because it is the default for http, while 8443 stays. An encoded dot counts
  // as a dot, so "%2e%2E" climbs one level. The mailto address keeps its capitals, since only a
  // real host is lowered.
  const Case cases[] = {
      {"https://Example.COM", "https://example.com/"},
      {"  http://a.test:80/x\t/y \n", "http://a.test/x/y"},  // default port dropped, tab removed
      {"https://a.test:8443/p?q=1#f", "https://a.test:8443/p?q=1#f"},
      {"http:\\\\a.test\\b\\c", "http://a.test/b/c"},  // backslashes are slashes in http(s)
      {"http:///a.test/", "http://a.test/"},
      {"http://a.test/b/../c/./d", "http://a.test/c/d"},
      {"http://a.test/%2e%2E/x", "http://a.test/x"},
      {"http://a.test/a b<\"", "http://a.test/a%20b%3C%22"},
      {"http://a.test/?a b'", "http://a.test/?a%20b%27"},
      {"http://u:p@a.test/", "http://u:p@a.test/"},
      {"http://a@b@c.test/", "http://a%40b@c.test/"},  // the last "@" ends the credentials
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://%41.test/", "http://a.test/"},  // hosts are percent-decoded
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.in);
    ASSERT_TRUE(url) << c.in << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.in;
  }
}

TEST(Url, ReadsNumericHostsAsTheAddressesTheyAre) {
  struct Case {
    const char* in;
    const char* host;
    Url::HostKind kind;
  };
  // A short form lets its last part fill the remaining bytes, so 127.1 becomes 127.0.0.1. A
  // leading 0 means octal (0177 is 127) and 0x hexadecimal; 2130706433 is 127 * 2^24 + 1. A last
  // label that is not numeric makes the host a domain, as in 1.2.3.4.example.
  const Case cases[] = {
      {"http://127.1/", "127.0.0.1", Url::HostKind::Ipv4},
      {"http://0x7f.0.0.1/", "127.0.0.1", Url::HostKind::Ipv4},
      {"http://0177.0.0.1/", "127.0.0.1", Url::HostKind::Ipv4},
      {"http://2130706433/", "127.0.0.1", Url::HostKind::Ipv4},
      {"http://0x7F000001/", "127.0.0.1", Url::HostKind::Ipv4},
      {"http://10.0.0.1./", "10.0.0.1", Url::HostKind::Ipv4},
      {"http://[::1]/", "[::1]", Url::HostKind::Ipv6},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", "[::ffff:7f00:1]", Url::HostKind::Ipv6},
      {"http://[::ffff:10.1.2.3]/", "[::ffff:a01:203]", Url::HostKind::Ipv6},
      {"http://1.2.3.4.example/", "1.2.3.4.example", Url::HostKind::Domain},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.in);
    ASSERT_TRUE(url) << c.in << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.in;
    EXPECT_EQ(url->host_kind, c.kind) << c.in;
    EXPECT_EQ(url->ip.has_value(), c.kind != Url::HostKind::Domain) << c.in;
  }
}

TEST(Url, RefusesWhatBrowsersRefuse) {
  // Several entries sit just past a limit: 99999 exceeds the highest port 65535, 256 does not fit
  // a byte, and 0x100000000 is 2^32, one more than an IPv4 address can hold.
  for (const char* in :
       {"", "/relative/path", "//a.test/", "http://", "http://:80/", "http://a.test:99999/",
        "http://a.test:8x/", "http://[::1/", "http://[1:2::3::4]/", "http://256.0.0.1/", "http://1.2.3.4.5/",
        "http://0x100000000/", "http://a b.test/", "http://a%00.test/", "http://u@/", "http://a<b.test/"}) {
    EXPECT_FALSE(parse_url(in)) << in;
  }
}

TEST(Url, KeepsCredentialsApart) {
  const auto url = parse_url("https://:secret@a.test/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "");
  EXPECT_EQ(url->password, "secret");
  // A password alone counts as credentials, even with an empty username.
  EXPECT_TRUE(url->has_credentials());
  EXPECT_FALSE(parse_url("https://a.test/")->has_credentials());
}

}  // namespace
}  // namespace zx::core
