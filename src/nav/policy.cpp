#include "nav/policy.h"

#include "shell/config.h"
#include "shell/url.h"

namespace veltrana::nav {
namespace {

constexpr Decision kAllow{.allow = true, .open_externally = false};
constexpr Decision kDeny{.allow = false, .open_externally = false};
constexpr Decision kHandOver{.allow = false, .open_externally = true};

// A blob: URL names the origin of the document that made it; only the
// service's own documents count (another port is another origin).
bool is_service_blob(const shell::Url& url, const Origins& origins) {
  auto maker = shell::parse_url(url.path);
  return maker && maker->scheme == "https" && maker->origin() == origins.service_origin;
}

}  // namespace

Origins origins_of(const shell::AppConfig& config) {
  auto service = shell::parse_url(config.service_origin);
  return {.service_origin = service ? service->origin() : config.service_origin,
          .service_host = config.service_host,
          .asset_scheme = std::string(shell::kScheme),
          .channel_host = std::string(shell::kIpcHost)};
}

bool shown_in_no_frame(std::string_view text, const Origins& origins) {
  auto url = shell::parse_url(text);
  if (!url) return false;
  if (url->scheme == "blob") return !is_service_blob(*url, origins);
  return url->scheme == origins.asset_scheme && url->host == origins.channel_host;
}

Decision decide_navigation(std::string_view text, const Origins& origins) {
  auto url = shell::parse_url(text);
  if (!url) return kDeny;
  const std::string& scheme = url->scheme;
  // A URL without a host compares like any other host.
  if (scheme == "https") return url->host == origins.service_host ? kAllow : kHandOver;
  if (scheme == "http") return kHandOver;
  if (scheme == origins.asset_scheme) return url->host == origins.channel_host ? kDeny : kAllow;
  if (scheme == "about" || scheme == "chrome-error") return kAllow;
  if (scheme == "blob") return is_service_blob(*url, origins) ? kAllow : kDeny;
  if (scheme == "mailto" || scheme == "tel") return kHandOver;
  return kDeny;  // data, file and everything else
}

Decision decide_new_window(std::string_view text, const Origins& origins) {
  auto url = shell::parse_url(text);
  if (!url) return kDeny;
  const std::string& scheme = url->scheme;
  if (scheme == "blob") return is_service_blob(*url, origins) ? kAllow : kDeny;
  // The host does not matter: not even the service gets a second window.
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") return kHandOver;
  return kDeny;
}

}  // namespace veltrana::nav
