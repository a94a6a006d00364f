// The poller's HTTP client on Linux: libcurl with the program's settings,
// through the proxy that GIO's resolver gives, the same source the web
// engine uses (the desktop's settings, libproxy, the environment, the proxy
// portal in a sandbox).
#include <gio/gio.h>

#include "gobject.h"
#include "shell/http_client.h"
#include "shell/system.h"

namespace veltrana::shell {
namespace {

using linux_backend::Holder;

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

// GIO's resolver reads the desktop's proxy settings through GSettings, and
// GSettings aborts the whole process when it finds no schemas (an
// XDG_DATA_DIRS that lost the system's folders) or not the proxy's. Only
// when they are there is it asked; otherwise libcurl reads the proxy
// environment variables itself (http_proxy, https_proxy, all_proxy,
// no_proxy), as it does without a lookup. Told once per run.
bool desktop_proxy_safe() {
  static const bool safe = [] {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    bool found = source != nullptr;
    for (const char* id : {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                           "org.gnome.system.proxy.ftp", "org.gnome.system.proxy.socks"}) {
      if (!found) break;
      Holder<GSettingsSchema, g_settings_schema_unref> schema(g_settings_schema_source_lookup(source, id, true));
      found = schema != nullptr;
    }
    if (!found)
      sys::log_line(
          "[avisos] no están los esquemas de GSettings del proxy (XDG_DATA_DIRS); se usa el proxy de las "
          "variables de entorno");
    return found;
  }();
  return safe;
}

}  // namespace

shell::Result<std::unique_ptr<HttpClient>> make_system_client(asio::any_io_executor executor,
                                                              const shell::AppConfig& config) {
  HttpSettings settings = default_http_settings(config);
  if (desktop_proxy_safe()) settings.proxy_lookup = desktop_proxies_for;
  return make_curl_client(std::move(executor), settings);
}

}  // namespace veltrana::shell
