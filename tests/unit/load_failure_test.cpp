// Which failed loads send the main window back to the start-up page.
#include "shell/load_failure.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltrana::shell {
namespace {

using enum LoadFailure;

struct Row {
  const char* url;
  LoadFailure why;
  bool back;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.url << " (" << static_cast<int>(r.why) << ")";
}

class ReturnsToStartPage : public testing::TestWithParam<Row> {};

TEST_P(ReturnsToStartPage, OnlyNetworkFailuresOfTheServiceOrigin) {
  const NavRules rules{.service_origin = "https://app.veltrana.com.ar", .service_host = "app.veltrana.com.ar"};
  EXPECT_EQ(returns_to_start_page(rules, GetParam().url, GetParam().why), GetParam().back);
}

INSTANTIATE_TEST_SUITE_P(Table, ReturnsToStartPage,
                         testing::Values(Row{"https://app.veltrana.com.ar/", Network, true},
                                         Row{"https://app.veltrana.com.ar/panel/avisos?x=1#arriba", Network, true},
                                         Row{"https://app.veltrana.com.ar/", Tls, true},
                                         // Not a lost service: stopped, saved as a file, refused, or something else.
                                         Row{"https://app.veltrana.com.ar/", Cancelled, false},
                                         Row{"https://app.veltrana.com.ar/informe.pdf", BecameDownload, false},
                                         Row{"https://app.veltrana.com.ar/", Refused, false},
                                         Row{"https://app.veltrana.com.ar/", Other, false},
                                         // Not the service origin: another port, plain http, a subdomain, another
                                         // site, the start-up page itself (never a loop of its own), no URL.
                                         Row{"https://app.veltrana.com.ar:8443/", Network, false},
                                         Row{"http://app.veltrana.com.ar/", Network, false},
                                         Row{"https://x.app.veltrana.com.ar/", Network, false},
                                         Row{"https://otro.example/", Network, false},
                                         Row{"veltrana://localhost/index.html?vuelta=1", Network, false},
                                         Row{"", Network, false}));

}  // namespace
}  // namespace veltrana::shell
