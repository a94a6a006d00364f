#include "shell/linux/load_recovery.h"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {
namespace {

LoadFailure io_failure(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED:
      return LoadFailure::Cancelled;
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_CONNECTION_CLOSED:  // also "broken pipe"
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PARTIAL_INPUT:  // the server hung up before its answer
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return LoadFailure::Network;
    default:
      return LoadFailure::Other;
  }
}

LoadFailure webkit_network_failure(int code) {
  switch (code) {
    case WEBKIT_NETWORK_ERROR_CANCELLED:
      return LoadFailure::Cancelled;
    case WEBKIT_NETWORK_ERROR_FAILED:
    case WEBKIT_NETWORK_ERROR_TRANSPORT:
      return LoadFailure::Network;
    default:  // an unknown scheme, a missing file
      return LoadFailure::Other;
  }
}

// ---- the recovery of one web view ----------------------------------------------

constexpr char kRecoveryKey[] = "veltrana-load-recovery";

struct Recovery {
  NavRules rules;
  std::string start_url;
  unsigned returns = 0;  // in a row, without a page of the service in between
  std::string waking;    // a page that slept, loading again
};

bool is_start_page(const Recovery& r, const char* uri) { return uri && std::string_view(uri).starts_with(r.start_url); }

// The failed URL is not loaded again: it may have been a form sent, or one
// step of a sign-in; the start-up page opens the service's "/" as at start.
// A page that slept was no form's answer: its path comes along.
gboolean go_back(WebKitWebView* view, Recovery& r, const char* failed) {
  ++r.returns;
  std::string url = r.start_url + "?vuelta=" + std::to_string(r.returns);
  if (!r.waking.empty() && r.waking == failed && r.waking.starts_with(r.rules.service_origin + "/")) {
    GCharPtr path(g_uri_escape_string(r.waking.c_str() + r.rules.service_origin.size(), nullptr, false));
    url += "&abrir=" + std::string(path.get());
  }
  r.waking.clear();
  webkit_web_view_load_uri(view, url.c_str());
  return true;  // handled: no error page
}

gboolean on_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto& r = *static_cast<Recovery*>(data);
  if (!uri || !returns_to_start_page(r.rules, uri, load_failure_of(error))) return false;
  return go_back(view, r, uri);
}

gboolean on_tls_failed(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  auto& r = *static_cast<Recovery*>(data);
  if (!uri || !returns_to_start_page(r.rules, uri, LoadFailure::Tls)) return false;
  return go_back(view, r, uri);
}

void on_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& r = *static_cast<Recovery*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  r.waking.clear();
  if (!is_start_page(r, webkit_web_view_get_uri(view))) r.returns = 0;
}

}  // namespace

LoadFailure load_failure_of(const GError* error) {
  if (!error) return LoadFailure::Other;
  if (error->domain == G_IO_ERROR) return io_failure(error->code);
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::Network;  // name not resolved
  if (error->domain == G_TLS_ERROR) return LoadFailure::Tls;
  if (error->domain == WEBKIT_NETWORK_ERROR) return webkit_network_failure(error->code);
  if (error->domain == WEBKIT_POLICY_ERROR)
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? LoadFailure::BecameDownload
                                                                                      : LoadFailure::Refused;
  return LoadFailure::Other;
}

void expect_waking(WebKitWebView* view, std::string url) {
  if (auto* r = static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey))) r->waking = std::move(url);
}

void attach_load_recovery(WebKitWebView* view, const NavRules& rules, std::string start_url) {
  auto* r = new Recovery{.rules = rules, .start_url = std::move(start_url)};
  g_object_set_data_full(G_OBJECT(view), kRecoveryKey, r, [](gpointer p) { delete static_cast<Recovery*>(p); });
  g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), r);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), r);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_changed), r);
}

}  // namespace veltrana::shell::linux_backend
