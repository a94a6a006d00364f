// The poller's HTTP client on Linux: libcurl with the program's settings,
// through the proxy that GIO's resolver gives, the same source the web
// engine uses (the desktop's settings, libproxy, the environment, the proxy
// portal in a sandbox).
#include <gio/gio.h>

#include "gobject.h"
#include "shell/http_client.h"

namespace veltrana::shell {
namespace {

// May block (a PAC script, a portal): the client asks on its own executor.
shell::Result<std::vector<std::string>> desktop_proxies_for(const std::string& url) {
  linux_backend::ErrorSlot error;
  linux_backend::StrvPtr found(
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, error.out()));
  if (!found) return std::unexpected(error.message());
  std::vector<std::string> proxies;
  for (gchar** p = found.get(); *p; ++p) proxies.emplace_back(*p);
  return proxies;
}

}  // namespace

shell::Result<std::unique_ptr<HttpClient>> make_system_client(asio::any_io_executor executor,
                                                              const shell::AppConfig& config) {
  HttpSettings settings = default_http_settings(config);
  settings.proxy_lookup = desktop_proxies_for;
  return make_curl_client(std::move(executor), settings);
}

}  // namespace veltrana::shell
