#include "shell/nav_rules.h"

#include "shell/url.h"

namespace veltrana::shell {
namespace {

bool fits(const NavRules& rules, const NavRule& rule, const Url& url) {
  if (url.scheme != rule.scheme) return false;
  switch (rule.match) {
    case NavMatch::Any:
      return true;
    case NavMatch::ServiceHost:
      return url.host == rules.service_host;
    case NavMatch::ChannelHost:
      return url.host == rules.channel_host;
    case NavMatch::ServiceBlob: {
      // A blob: URL names the origin of the document that made it; only the
      // service's own documents count (another port is another origin).
      auto maker = parse_url(url.path);
      return maker && maker->scheme == "https" && maker->origin() == rules.service_origin;
    }
  }
  return false;
}

}  // namespace

NavVerdict match(const NavRules& rules, const NavTable& table, std::string_view text) {
  auto url = parse_url(text);
  if (!url) return NavVerdict::Deny;
  for (const NavRule& rule : table.rules)
    if (fits(rules, rule, *url)) return rule.verdict;
  return table.otherwise;
}

}  // namespace veltrana::shell
