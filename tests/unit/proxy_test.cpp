// Reading the desktop resolver's proxy URIs into what the HTTP client gives
// libcurl: the address without credentials, the credentials decoded apart.
#include <gtest/gtest.h>

#include "shell/proxy.h"

namespace shell = veltrana::shell;

namespace {

struct Case {
  const char* uri;
  bool usable;
  const char* url = "";
  const char* where = "";
  const char* user = "";
  const char* password = "";
};

TEST(Proxy, ReadsTheResolversUris) {
  const Case cases[] = {
      {"direct://", true},
      {"http://proxy.example:3128", true, "http://proxy.example:3128", "proxy.example:3128"},
      {"HTTP://Proxy.Example:3128/", true, "http://Proxy.Example:3128", "Proxy.Example:3128"},
      {"https://proxy.example:443", true, "https://proxy.example:443", "proxy.example:443"},
      {"socks://10.0.0.1:1080", true, "socks5h://10.0.0.1:1080", "10.0.0.1:1080"},
      {"socks5://10.0.0.1:1080", true, "socks5h://10.0.0.1:1080", "10.0.0.1:1080"},
      {"socks4a://h:1080", true, "socks4a://h:1080", "h:1080"},
      {"socks4://h:1080", true, "socks4://h:1080", "h:1080"},
      {"http://[::1]:8080", true, "http://[::1]:8080", "[::1]:8080"},
      {"http://proxy", true, "http://proxy", "proxy"},
      // Credentials, percent-encoded by the resolver: decoded, kept apart.
      {"http://ana:p%40ss%3Aw%25rd@proxy:3128", true, "http://proxy:3128", "proxy:3128", "ana", "p@ss:w%rd"},
      {"http://dom%5Cana:cl@ve@proxy:3128", true, "http://proxy:3128", "proxy:3128", "dom\\ana", "cl@ve"},
      {"http://ana@proxy:3128", true, "http://proxy:3128", "proxy:3128", "ana", ""},
      // Not usable.
      {"ftp://proxy:21", false},
      {"proxy:3128", false},
      {"http://:3128", false},
      {"http://proxy:0", false},
      {"http://proxy:65536", false},
      {"http://proxy:31x8", false},
      {"http://pro xy:3128", false},
      {"http://[::1:8080", false},
      {"http://ana:p%4@proxy:3128", false},
      {"http://ana:p%zz@proxy:3128", false},
  };
  for (const auto& c : cases) {
    auto proxy = shell::parse_proxy_uri(c.uri);
    ASSERT_EQ(proxy.has_value(), c.usable) << c.uri;
    if (!proxy) continue;
    EXPECT_EQ(proxy->url, c.url) << c.uri;
    EXPECT_EQ(proxy->where, c.where) << c.uri;
    EXPECT_EQ(proxy->user, c.user) << c.uri;
    EXPECT_EQ(proxy->password, c.password) << c.uri;
  }
}

TEST(Proxy, TakesTheFirstUsableEntry) {
  EXPECT_EQ(shell::choose_proxy({})->url, "");  // nothing said: direct
  EXPECT_EQ(shell::choose_proxy({"pac+http://wpad/wpad.dat", "socks://s:1080", "direct://"})->url, "socks5h://s:1080");
  EXPECT_EQ(shell::choose_proxy({"direct://", "http://p:1"})->url, "");
  EXPECT_FALSE(shell::choose_proxy({"ftp://p:21", "unknown://"}).has_value());
}

}  // namespace
