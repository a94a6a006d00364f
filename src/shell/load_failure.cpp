/*
 * Only a network or TLS failure of an https URL whose origin is exactly the service origin
 * returns.
 */
#include "shell/load_failure.h"

#include "shell/url.h"

namespace veltrana::shell {

bool returns_to_start_page(const NavRules& rules, std::string_view url, LoadFailure why) {
  if (why != LoadFailure::Network && why != LoadFailure::Tls) return false;
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == "https" && parsed->origin() == rules.service_origin;
}

}  // namespace veltrana::shell
