// The poller's HTTP client on Linux: libcurl with the program's settings.
#include "shell/http_client.h"

namespace veltrana::shell {

shell::Result<std::unique_ptr<HttpClient>> make_system_client(asio::any_io_executor executor,
                                                              const shell::AppConfig& config) {
  return make_curl_client(std::move(executor), default_http_settings(config));
}

}  // namespace veltrana::shell
