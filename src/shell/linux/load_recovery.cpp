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

LoadRecovery::LoadRecovery(NavRules rules, std::string start_url)
    : rules_(std::move(rules)), start_url_(std::move(start_url)) {}

// The failed URL is not loaded again: it may have been a form sent, or one
// step of a sign-in; the start-up page opens the service's "/" as at start.
// A page that slept was no form's answer: its path comes along.
bool LoadRecovery::recover(WebKitWebView* view, const char* uri, LoadFailure why) {
  if (!uri || !returns_to_start_page(rules_, uri, why)) return false;
  ++returns_;
  std::string url = start_url_ + "?vuelta=" + std::to_string(returns_);
  const std::string origin_slash = rules_.service_origin + "/";
  if (waking_ == uri && waking_.starts_with(origin_slash)) {
    GCharPtr path(g_uri_escape_string(waking_.c_str() + rules_.service_origin.size(), nullptr, false));
    url += "&abrir=" + std::string(path.get());
  }
  waking_.clear();
  webkit_web_view_load_uri(view, url.c_str());
  return true;
}

void LoadRecovery::committed(const char* uri) {
  waking_.clear();
  if (!uri || !std::string_view(uri).starts_with(start_url_)) returns_ = 0;
}

void LoadRecovery::waking(std::string url) { waking_ = std::move(url); }

}  // namespace veltrana::shell::linux_backend
