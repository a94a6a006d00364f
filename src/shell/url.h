#pragma once
// A small URL reader for what the web view hands over (already normalised):
// scheme, host, port and the origin's ASCII serialisation.
#include <optional>
#include <string>
#include <string_view>

namespace veltrana::shell {

struct Url {
  std::string scheme;       // lower case, without ':'
  std::string host;         // lower case; empty when the URL has no authority
  std::optional<int> port;  // explicit, non-default port only
  bool has_authority = false;
  std::string path;  // path, query and fragment as given

  // Scheme "://" host [":" port] for http(s), ws(s) and ftp; "null" otherwise.
  std::string origin() const;
};

std::optional<Url> parse_url(std::string_view text);

}  // namespace veltrana::shell
