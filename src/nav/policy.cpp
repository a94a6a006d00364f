#include "nav/policy.h"

#include "shell/config.h"
#include "shell/url.h"

namespace veltrana::nav {

using shell::NavMatch;
using shell::NavVerdict;

Origins origins_of(const shell::AppConfig& config) {
  auto service = shell::parse_url(config.service_origin);
  return {.service_origin = service ? service->origin() : config.service_origin,
          .service_host = config.service_host,
          .asset_scheme = std::string(shell::kScheme),
          .channel_host = std::string(shell::kIpcHost)};
}

shell::NavRules nav_rules(const Origins& origins) {
  const std::string& asset = origins.asset_scheme;
  shell::NavRules rules{.service_origin = origins.service_origin,
                        .service_host = origins.service_host,
                        .channel_host = origins.channel_host};
  // A URL without a host compares like any other host. data, file and
  // every other scheme are refused.
  rules.top_frame = {.rules = {{"https", NavMatch::ServiceHost, NavVerdict::Allow},
                               {"https", NavMatch::Any, NavVerdict::HandOver},
                               {"http", NavMatch::Any, NavVerdict::HandOver},
                               {asset, NavMatch::ChannelHost, NavVerdict::Deny},
                               {asset, NavMatch::Any, NavVerdict::Allow},
                               {"about", NavMatch::Any, NavVerdict::Allow},
                               {"chrome-error", NavMatch::Any, NavVerdict::Allow},
                               {"blob", NavMatch::ServiceBlob, NavVerdict::Allow},
                               {"mailto", NavMatch::Any, NavVerdict::HandOver},
                               {"tel", NavMatch::Any, NavVerdict::HandOver}},
                     .otherwise = NavVerdict::Deny};
  // The host does not matter: not even the service gets a second window.
  rules.new_window = {.rules = {{"blob", NavMatch::ServiceBlob, NavVerdict::Allow},
                                {"http", NavMatch::Any, NavVerdict::HandOver},
                                {"https", NavMatch::Any, NavVerdict::HandOver},
                                {"mailto", NavMatch::Any, NavVerdict::HandOver},
                                {"tel", NavMatch::Any, NavVerdict::HandOver}},
                      .otherwise = NavVerdict::Deny};
  // The page API's channel answers calls, it is no page; a blob: document of
  // another site's making could pose as the program.
  rules.any_frame = {.rules = {{"blob", NavMatch::ServiceBlob, NavVerdict::Allow},
                               {"blob", NavMatch::Any, NavVerdict::Deny},
                               {asset, NavMatch::ChannelHost, NavVerdict::Deny}},
                     .otherwise = NavVerdict::Allow};
  return rules;
}

}  // namespace veltrana::nav
