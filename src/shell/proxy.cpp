/*
 * Turns proxy URIs into a libcurl proxy URL. The scheme is lower-cased and mapped through
 * kSchemes, user and password are percent-decoded, the host is checked character by character and
 * the port must fall within 1–65535. A "direct" scheme gives an empty Proxy, and choose_proxy
 * takes the first URI that parses.
 */
#include "shell/proxy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace veltrana::shell {
namespace {

// The resolver's schemes and what libcurl calls them. A SOCKS 5 proxy is
// given the host name, as the desktop's own sockets do; "socks" (try 5, then
// 4a, then 4) becomes SOCKS 5, the first of its tries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSchemes{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // A '%' needs two characters after it: "a%4" fails, because i + 2 equals the size.
    if (i + 2 >= text.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // The end check rejects a second character that is not hex, e.g. "%4g".
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

bool host_char(char c, bool bracketed) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') return true;
  // Within brackets ':' is allowed but '-' and '_' are not. Outside them it is the reverse,
  // because the port has already been split off at the last ':'.
  return bracketed ? c == ':' : c == '-' || c == '_';
}

}  // namespace

std::optional<Proxy> parse_proxy_uri(std::string_view uri) {
  const auto sep = uri.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  // Only ASCII letters are lowered.
  for (char c : uri.substr(0, sep)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string_view rest = uri.substr(sep + 3);
  // "direct" is checked before the table, and whatever follows "://" is ignored.
  if (scheme == "direct") return Proxy{};
  const auto* known = std::find_if(kSchemes.begin(), kSchemes.end(), [&](const auto& s) { return s.first == scheme; });
  if (known == kSchemes.end()) return std::nullopt;

  // The authority ends at the first '/', '?' or '#', so any path, query or fragment is dropped.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  Proxy proxy;
  // Splitting at the last '@' keeps an unencoded '@' in the password: "u:p@ss@h" gives the
  // userinfo "u:p@ss".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    auto colon = userinfo.find(':');
    auto user = percent_decode(userinfo.substr(0, colon));
    // Userinfo without ':' gives an empty password.
    auto password = percent_decode(colon == std::string_view::npos ? "" : userinfo.substr(colon + 1));
    if (!user || !password) return std::nullopt;
    proxy.user = std::move(*user);
    proxy.password = std::move(*password);
  }

  std::string_view host = authority, port;
  const bool bracketed = authority.starts_with('[');
  if (bracketed) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  std::string_view name = bracketed ? host.substr(1, host.size() - 2) : host;
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (!host_char(c, bracketed)) return std::nullopt;
  if (!port.empty()) {
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // "0", "65536" and "80a" are all refused.
    if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) return std::nullopt;
  }
  proxy.where = std::string(host) + (port.empty() ? "" : ":" + std::string(port));
  proxy.url = std::string(known->second) + "://" + proxy.where;
  return proxy;
}

Result<Proxy> choose_proxy(const std::vector<std::string>& uris) {
  // An empty list means a direct connection.
  if (uris.empty()) return Proxy{};
  for (const auto& uri : uris)
    if (auto proxy = parse_proxy_uri(uri)) return *proxy;
  // Every URI was unusable, so the result is an error text and no proxy.
  return std::unexpected("ningún proxy utilizable");
}

}  // namespace veltrana::shell
