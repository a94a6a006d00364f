#include "shell/config.h"

#include <algorithm>

#include "shell/url.h"

namespace veltrana::shell {
namespace {

// A remote URL pattern of the form "https://host[:port]/*": scheme, host and
// port must match exactly; any path.
bool matches_remote_pattern(std::string_view pattern, const Url& page) {
  if (!pattern.ends_with("/*")) return false;
  auto base = parse_url(pattern.substr(0, pattern.size() - 2));
  if (!base || !base->has_authority || !page.has_authority) return false;
  return page.scheme == base->scheme && page.host == base->host && page.port == base->port;
}

// The program's own pages: its scheme, and on Windows, whose web engine
// serves them over http, their http form too. Nothing serves that form on
// Linux: a page there is another site's.
bool is_local_page(const Url& page) {
  if (page.scheme == kScheme) return true;
  return kLocalPagesOverHttp && page.scheme == "http" && page.host == kLocalHttpHost;
}

template <class C>
bool contains(const C& c, std::string_view v) {
  return std::ranges::find(c, v) != c.end();
}

}  // namespace

std::string permission_name(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

bool permission_allows(const AppConfig& config, std::string_view command, std::string_view window_label,
                       std::string_view page_url) {
  if (!contains(config.commands, command)) return false;
  auto page = parse_url(page_url);
  if (!page) return false;
  std::string perm = permission_name(command);
  bool allowed = false;
  for (const Grant& grant : config.grants) {
    if (!contains(grant.windows, window_label)) continue;
    bool page_matches = is_local_page(*page) ? grant.local_pages
                                             : std::ranges::any_of(grant.remote_urls, [&](const std::string& pattern) {
                                                 return matches_remote_pattern(pattern, *page);
                                               });
    if (!page_matches) continue;
    if (contains(grant.deny, "deny-" + perm)) return false;  // a denial always wins
    if (contains(grant.allow, "allow-" + perm)) allowed = true;
  }
  return allowed;
}

std::string local_page_csp(const AppConfig& config, std::string_view style_nonce) {
  std::string out;
  for (const std::string& directive : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    if (directive.starts_with("style-src") && !style_nonce.empty()) out += " 'nonce-" + std::string(style_nonce) + "'";
  }
  return out;
}

}  // namespace veltrana::shell
