#pragma once
// HTTP GET for the logic (the polling task), behind a small interface so that the
// poller can run against a scripted transport in tests.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/config.h"
#include "shell/platform.h"

namespace veltrana::shell {

struct HttpSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};  // TCP connect and TLS handshake
  std::chrono::milliseconds total_timeout{20'000};    // whole request, body included
  std::string trusted_pem;                            // the only certificates trusted
  std::size_t max_body = 1 << 20;                     // a larger 200 body is a failure
  // The proxies for a URL as the desktop's resolver names them, in order of
  // preference (see shell/proxy.h). Asked again before each request, on the
  // client's executor, where it may block; the client then connects through
  // the first usable one, or directly, and reuses a connection only through
  // the same proxy. When a proxy fails, one line names it (never its
  // credentials) until an answer comes again. Unset: libcurl's own choice.
  std::function<shell::Result<std::vector<std::string>>(const std::string& url)> proxy_lookup;
};

// The program's settings: "VeltranaDesktop/<version> (linux)", 10 s, 20 s,
// the compiled-in roots plus the build's extra certificate (test and demo
// builds); the platform's client adds the desktop's proxy resolver.
HttpSettings default_http_settings(const shell::AppConfig& config);

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // read for status 200 only; empty otherwise
  // A 200 whose body went past the settings' max_body: the bound in bytes
  // (the body is then empty and the transfer was broken off). 0 otherwise.
  std::size_t over_limit = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One GET. Gives the answer's status (and, for 200, its body), or an error
  // text when no answer came: no connection, TLS failure, timeout, lost
  // connection, a URL of another scheme, a bad header value. Cancelling the
  // awaiting coroutine abandons the request at once; the coroutine then sees
  // an error and its own cancelled state.
  virtual asio::awaitable<shell::Result<HttpResponse>> get(const HttpRequest& request) = 0;
};

// libcurl client: one easy handle driven by a multi handle on `executor`,
// which must be serialised (a strand or a single-threaded context) and must
// be the executor of the coroutines that call get(). Connections are kept
// between requests. An answer other than 200 is given as soon as its header
// block has ended: its body is neither waited for nor read (the connection
// is then dropped). libcurl itself comes from the program's HTTP module,
// loaded on the first call. Errors: why that module cannot be loaded;
// libcurl's text for a setting it refuses.
shell::Result<std::unique_ptr<HttpClient>> make_curl_client(asio::any_io_executor executor,
                                                            const HttpSettings& settings);

// The platform's client with the program's settings (libcurl on Linux, in
// src/shell/linux). A platform that has none yet gives an error text.
shell::Result<std::unique_ptr<HttpClient>> make_system_client(asio::any_io_executor executor,
                                                              const shell::AppConfig& config);

}  // namespace veltrana::shell
