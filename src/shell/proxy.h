#pragma once
// The proxy for one connection, read from what the desktop's proxy resolver
// says: URIs such as "http://user:password@host:port", "https://host:port",
// "socks5://host:port", "socks://host:port" or "direct://", in order of
// preference.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace veltrana::shell {

struct Proxy {
  // The proxy without its credentials, as libcurl takes it ("http://host:port",
  // "socks5h://host:port", ...); empty for a direct connection.
  std::string url;
  // "host:port" alone, for messages: never the credentials.
  std::string where;
  std::string user;  // percent-decoded; empty when the URI has none
  std::string password;
};

// One URI; nullopt for a scheme the client cannot use, a missing host, a bad
// port or a bad percent escape.
std::optional<Proxy> parse_proxy_uri(std::string_view uri);

// The first usable entry of the resolver's list; an empty list is a direct
// connection. An error when no entry is usable.
Result<Proxy> choose_proxy(const std::vector<std::string>& uris);

}  // namespace veltrana::shell
