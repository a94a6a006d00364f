#pragma once
// Answers of the shell's URI scheme: the start-up page's assets and the
// command bridge's replies.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::shell::linux_backend {

// Finishes `request` with "200 OK" and `body` of `content_type`, with the
// `headers` (name, value) in their order.
void finish_ok(WebKitURISchemeRequest* request, std::string_view body, const std::string& content_type,
               const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace veltrana::shell::linux_backend
