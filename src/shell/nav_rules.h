#pragma once
// Navigation rules as data: the program writes the tables, the web views and
// the web-process module match URLs against them. A URL is read as the web
// view gives it: its scheme and, for web schemes, its host; never its port,
// path, query or fragment.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::shell {

enum class NavVerdict : std::uint8_t {
  Allow,
  Deny,
  HandOver,  // refused here, handed to the system's default handler
};

// What a rule asks of the URL besides its scheme.
enum class NavMatch : std::uint8_t {
  Any,
  ServiceHost,  // the host is the service's (any port)
  ChannelHost,  // the host is the page API channel's
  ServiceBlob,  // a blob: URL made by a document of the service's origin
};

struct NavRule {
  std::string scheme;  // lower case, without ':'
  NavMatch match = NavMatch::Any;
  NavVerdict verdict = NavVerdict::Deny;
};

// The first rule that fits decides; `otherwise` decides a URL that none
// fits. Text that is no URL is always refused.
struct NavTable {
  std::vector<NavRule> rules;
  NavVerdict otherwise = NavVerdict::Deny;
};

struct NavRules {
  std::string service_origin;  // serialised ("https://host[:port]")
  std::string service_host;
  std::string channel_host;
  NavTable top_frame;   // navigations of a main window's top frame
  NavTable new_window;  // a page asks for a new window; every navigation in one
  NavTable any_frame;   // what any frame of any window may show (Deny: none)
};

// The verdict of `table` for `url`; Deny for text that is no URL.
NavVerdict match(const NavRules& rules, const NavTable& table, std::string_view url);

}  // namespace veltrana::shell
