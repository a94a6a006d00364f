// The poller's HTTP client on Windows does not exist yet (WinHTTP, or libcurl
// with Schannel, would go here): polling ends with this text in the log.
#include "shell/http_client.h"

namespace veltrana::shell {

shell::Result<std::unique_ptr<HttpClient>> make_system_client(asio::any_io_executor, const shell::AppConfig&) {
  return std::unexpected(std::string("esta versión para Windows todavía no tiene cliente HTTP"));
}

}  // namespace veltrana::shell
