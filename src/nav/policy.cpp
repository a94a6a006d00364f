#include "nav/policy.h"

#include "shell/config.h"
#include "shell/url.h"

namespace veltrana::nav {
namespace {

constexpr Decision kAllow{.allow = true, .open_externally = false};
constexpr Decision kDeny{.allow = false, .open_externally = false};
constexpr Decision kHandOver{.allow = false, .open_externally = true};

}  // namespace

Origins origins_of(const shell::AppConfig& config) {
  return {.service_host = config.service_host,
          .asset_scheme = std::string(shell::kScheme),
          .local_http_host = std::string(shell::kLocalHttpHost)};
}

Decision decide_navigation(std::string_view text, const Origins& origins) {
  auto url = shell::parse_url(text);
  if (!url) return kDeny;
  const std::string& scheme = url->scheme;
  // A URL without a host compares like any other host.
  if (scheme == "https") return url->host == origins.service_host ? kAllow : kHandOver;
  if (scheme == "http") return url->host == origins.local_http_host ? kAllow : kHandOver;
  if (scheme == origins.asset_scheme) return kAllow;
  if (scheme == "about" || scheme == "chrome-error" || scheme == "blob") return kAllow;
  if (scheme == "mailto" || scheme == "tel") return kHandOver;
  return kDeny;  // data, file and everything else
}

Decision decide_new_window(std::string_view text) {
  auto url = shell::parse_url(text);
  if (!url) return kDeny;
  const std::string& scheme = url->scheme;
  if (scheme == "blob") return kAllow;
  // The host does not matter: not even the service gets a second window.
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") return kHandOver;
  return kDeny;
}

}  // namespace veltrana::nav
