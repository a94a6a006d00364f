/*
 * Builds the shell's HTTP client on libcurl's multi interface. make_curl_client loads libcurl once
 * per process, then configures a CurlCore and wraps it in a CurlClient. Each get() sets the URL
 * and headers on the core's single easy handle, adds it to the multi handle and sleeps on done_.
 * on_socket and on_timer turn curl's requests into Asio waits; when a wait finishes it calls
 * multi_socket_action and then collect(), which cancels done_ once the transfer ends. on_header
 * and on_write cut a transfer short for a final status other than 200 or an oversized body, and
 * get() turns those flags into the answer.
 */
#include "shell/http_client.h"

#include "curl_api.h"
#include "shell/system.h"
#include "trust_store.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <map>

namespace veltrana::shell {

// For product name "App" and version "2.0" the agent is "AppDesktop/2.0 (linux)"; the extra
// certificate is appended after the compiled-in roots.
HttpSettings default_http_settings(const shell::AppConfig& config) {
  HttpSettings s;
  s.user_agent = config.identity.product_name + "Desktop/" + config.identity.version + " (linux)";
  s.trusted_pem = std::string(build::trusted_roots_pem());
  std::string_view extra = build::extra_trusted_cert_pem();
  if (!extra.empty()) {
    // A newline is added only if the roots don't already end in one, so the last END line and the
    // extra BEGIN line stay on separate lines.
    if (!s.trusted_pem.empty() && s.trusted_pem.back() != '\n') s.trusted_pem += '\n';
    s.trusted_pem += extra;
  }
  return s;
}

namespace {

// libcurl's entry points, from the HTTP module once it has been loaded (no
// client exists before that).
const curl::Api* api = nullptr;

// The static keeps the first outcome: the module loads at most once, and a failure is returned
// again on later calls without a retry.
shell::Status load_curl() {
  static const shell::Status loaded = []() -> shell::Status {
    auto symbol = sys::program_module_symbol("veltrana-http", "veltrana_curl_api");
    if (!symbol) return std::unexpected("no se pudo cargar libcurl: " + symbol.error());
    // api is set before any client exists; every CurlCore call goes through it.
    api = reinterpret_cast<curl::GetApi*>(*symbol)();
    api->global_init(CURL_GLOBAL_DEFAULT);
    return {};
  }();
  return loaded;
}

// libcurl's multi interface driven by Asio: curl tells which sockets it wants
// watched and when it wants a timeout; the watches and the timer run on the
// client's serialised executor and hand the events back to curl. No thread
// waits on the network.
class CurlCore : public std::enable_shared_from_this<CurlCore> {
 public:
  explicit CurlCore(asio::any_io_executor ex) : ex_(ex), timer_(ex), done_(ex) {}
  ~CurlCore() { close(); }

  shell::Status init(const HttpSettings& settings);
  asio::awaitable<shell::Result<HttpResponse>> get(const HttpRequest& request);
  void close();

 private:
  // One curl socket seen by Asio. what is curl's latest CURL_POLL mask; reading and writing mark a
  // pending wait of that kind, so none is armed twice. gone tells waits that finish after forget()
  // to do nothing.
  struct Watch {
    explicit Watch(asio::any_io_executor ex) : desc(ex) {}
    asio::posix::stream_descriptor desc;
    int what = 0;
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*);
  static int on_timer(CURLM*, long ms, void* self);
  static size_t on_write(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);

  int watch(curl_socket_t s, int what);
  void arm(const std::shared_ptr<Watch>& w, bool read);
  void forget(std::map<curl_socket_t, std::shared_ptr<Watch>>::iterator it);
  void collect();
  void detach();

  asio::any_io_executor ex_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  asio::steady_timer timer_;  // curl's own timeouts
  asio::steady_timer done_;   // wakes get() when the transfer ends
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  bool closed_ = false;
  bool attached_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::string body_;
  std::size_t max_body_ = 0;
  bool too_big_ = false;
  long decided_ = 0;  // a final status other than 200, known from its headers
  char error_[CURL_ERROR_SIZE] = {};
};

template <class T>
CURLcode set(CURL* easy, CURLoption option, T value) {
  return api->easy_setopt(easy, option, value);
}

shell::Status CurlCore::init(const HttpSettings& s) {
  multi_ = api->multi_init();
  easy_ = api->easy_init();
  if (!multi_ || !easy_) return std::unexpected("libcurl no pudo reservar sus recursos");
  api->multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlCore::on_socket);
  api->multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  api->multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlCore::on_timer);
  api->multi_setopt(multi_, CURLMOPT_TIMERDATA, this);

  max_body_ = s.max_body;
  // CURL_BLOB_COPY makes curl keep its own copy, so roots may end with init().
  curl_blob roots{const_cast<char*>(s.trusted_pem.data()), s.trusted_pem.size(), CURL_BLOB_COPY};
  // Every option is set first, then the first failing one is reported by name, e.g. "<curl's
  // message> (CURLOPT_PROTOCOLS_STR)". Redirects are not followed, so a 3xx answer ends in
  // on_header.
  const std::pair<const char*, CURLcode> steps[] = {
      {"NOSIGNAL", set(easy_, CURLOPT_NOSIGNAL, 1L)},
      {"ERRORBUFFER", set(easy_, CURLOPT_ERRORBUFFER, error_)},
      {"PROTOCOLS_STR", set(easy_, CURLOPT_PROTOCOLS_STR, "https")},
      {"REDIR_PROTOCOLS_STR", set(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https")},
      {"FOLLOWLOCATION", set(easy_, CURLOPT_FOLLOWLOCATION, 0L)},
      {"HTTP_VERSION", set(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))},
      {"CONNECTTIMEOUT_MS", set(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()))},
      {"TIMEOUT_MS", set(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()))},
      {"USERAGENT", set(easy_, CURLOPT_USERAGENT, s.user_agent.c_str())},
      {"HTTPGET", set(easy_, CURLOPT_HTTPGET, 1L)},
      {"SSL_VERIFYPEER", set(easy_, CURLOPT_SSL_VERIFYPEER, 1L)},
      {"SSL_VERIFYHOST", set(easy_, CURLOPT_SSL_VERIFYHOST, 2L)},
      // Only the compiled-in certificates: no CA file or directory of the system.
      {"CAINFO", set(easy_, CURLOPT_CAINFO, static_cast<const char*>(nullptr))},
      {"CAPATH", set(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr))},
      {"CAINFO_BLOB", set(easy_, CURLOPT_CAINFO_BLOB, &roots)},
      {"WRITEFUNCTION", set(easy_, CURLOPT_WRITEFUNCTION, &CurlCore::on_write)},
      {"WRITEDATA", set(easy_, CURLOPT_WRITEDATA, this)},
      {"HEADERFUNCTION", set(easy_, CURLOPT_HEADERFUNCTION, &CurlCore::on_header)},
      {"HEADERDATA", set(easy_, CURLOPT_HEADERDATA, this)},
  };
  for (const auto& [name, code] : steps) {
    if (code != CURLE_OK) return std::unexpected(std::string(api->easy_strerror(code)) + " (CURLOPT_" + name + ")");
  }
  return {};
}

// The easy handle leaves the multi handle before cleanup. Cleanup may still call on_socket with
// CURL_POLL_REMOVE, which forget() handles while the watches exist. Cancelling done_ wakes a
// pending get(), which finds finished_ false and reports a cancelled request.
void CurlCore::close() {
  if (closed_) return;
  closed_ = true;
  detach();
  // Closing the cached connections may still report sockets to forget.
  if (multi_) api->multi_cleanup(multi_);
  if (easy_) api->easy_cleanup(easy_);
  multi_ = nullptr;
  easy_ = nullptr;
  while (!watches_.empty()) forget(watches_.begin());
  api->slist_free_all(headers_);
  headers_ = nullptr;
  timer_.cancel();
  done_.cancel();
}

void CurlCore::detach() {
  if (attached_) api->multi_remove_handle(multi_, easy_);
  attached_ = false;
}

int CurlCore::on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
  return static_cast<CurlCore*>(self)->watch(s, what);
}

// Returns -1, which curl takes as an error, when Asio cannot adopt the descriptor. A socket
// reported again only gets the waits its new mask adds.
int CurlCore::watch(curl_socket_t s, int what) {
  auto it = watches_.find(s);
  if (what == CURL_POLL_REMOVE) {
    if (it != watches_.end()) forget(it);
    return 0;
  }
  if (it == watches_.end()) {
    auto w = std::make_shared<Watch>(ex_);
    std::error_code ec;
    w->desc.assign(s, ec);
    if (ec) return -1;
    it = watches_.emplace(s, std::move(w)).first;
  }
  std::shared_ptr<Watch> w = it->second;
  w->what = what;
  if ((what & CURL_POLL_IN) && !w->reading) arm(w, true);
  if ((what & CURL_POLL_OUT) && !w->writing) arm(w, false);
  return 0;
}

// The socket belongs to curl: give it back without closing it.
void CurlCore::forget(std::map<curl_socket_t, std::shared_ptr<Watch>>::iterator it) {
  it->second->gone = true;
  it->second->desc.release();
  watches_.erase(it);
}

// Each wait fires once. After curl has acted, it is re-armed only if curl still wants that
// direction and the action did not already arm it through watch(). The handler holds the Watch
// strongly, so erasing it from the map does not free it, and holds the core weakly.
void CurlCore::arm(const std::shared_ptr<Watch>& w, bool read) {
  (read ? w->reading : w->writing) = true;
  auto kind = read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
  w->desc.async_wait(kind, [self = weak_from_this(), w, read](std::error_code ec) {
    (read ? w->reading : w->writing) = false;
    auto core = self.lock();
    if (ec || w->gone || !core || core->closed_) return;
    int running = 0;
    api->multi_socket_action(core->multi_, w->desc.native_handle(), read ? CURL_CSELECT_IN : CURL_CSELECT_OUT,
                             &running);
    core->collect();
    if (!w->gone && (w->what & (read ? CURL_POLL_IN : CURL_POLL_OUT)) && !(read ? w->reading : w->writing))
      core->arm(w, read);
  });
}

// A negative ms means curl wants no timeout. Setting a new expiry cancels a pending wait, whose
// handler then gets an error and returns; 0 ms acts on the executor's next turn.
int CurlCore::on_timer(CURLM*, long ms, void* self) {
  auto* core = static_cast<CurlCore*>(self);
  if (ms < 0) {
    core->timer_.cancel();
    return 0;
  }
  core->timer_.expires_after(std::chrono::milliseconds(ms));
  core->timer_.async_wait([weak = core->weak_from_this()](std::error_code ec) {
    auto c = weak.lock();
    if (ec || !c || c->closed_) return;
    int running = 0;
    api->multi_socket_action(c->multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    c->collect();
  });
  return 0;
}

// The status comes from headers already received. With max_body_ 1000, 900 bytes kept and a
// 200-byte chunk, 1100 exceeds the limit, so too_big_ is set and nothing is appended.
size_t CurlCore::on_write(char* data, size_t size, size_t count, void* self) {
  auto* core = static_cast<CurlCore*>(self);
  size_t n = size * count;
  long status = 0;
  api->easy_getinfo(core->easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return n;  // only a 200 body is read; the rest is let through unkept
  if (core->body_.size() + n > core->max_body_) {
    core->too_big_ = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  core->body_.append(data, n);
  return n;
}

// At the blank line that ends a header block, a final status other than 200
// decides the answer: the transfer is broken off there, so that a body that
// is slow or never comes costs nothing.
size_t CurlCore::on_header(char* data, size_t size, size_t count, void* self) {
  auto* core = static_cast<CurlCore*>(self);
  size_t n = size * count;
  // A header block ends with a bare CRLF (n = 2) or a bare LF (n = 1); every other line passes.
  bool end_of_block = n == 2 ? data[0] == '\r' && data[1] == '\n' : n == 1 && data[0] == '\n';
  if (!end_of_block) return n;
  long status = 0;
  api->easy_getinfo(core->easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status == 200) return n;  // interim answers and 200 go on
  // A 301, which is not followed, or a 404 is kept here and becomes get()'s answer without a body.
  core->decided_ = status;
  return 0;  // ends the transfer with CURLE_WRITE_ERROR
}

// Only the DONE message for this core's easy handle counts. Setting finished_ before the cancel is
// what tells get() that the transfer really ended.
void CurlCore::collect() {
  int left = 0;
  while (CURLMsg* msg = api->multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_) continue;
    result_ = msg->data.result;
    detach();  // the connection stays in the multi handle's cache
    finished_ = true;
    done_.cancel();
  }
}

// Rejects control bytes, CR and LF among them, so no name or value can split into another header
// line.
bool header_safe(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

asio::awaitable<shell::Result<HttpResponse>> CurlCore::get(const HttpRequest& request) {
  if (closed_) co_return std::unexpected("cliente cerrado");
  api->slist_free_all(headers_);
  headers_ = api->slist_append(nullptr, "Accept: */*");
  for (const auto& [name, value] : request.headers) {
    // A name with a colon, or a value holding "\n", ends the request before anything is sent.
    if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos)
      co_return std::unexpected("valor de encabezado no válido: " + name);
    headers_ = api->slist_append(headers_, (name + ": " + value).c_str());
  }
  if (api->easy_setopt(easy_, CURLOPT_URL, request.url.c_str()) != CURLE_OK ||
      api->easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) != CURLE_OK)
    co_return std::unexpected("no se pudo preparar la petición");

  // The state of the previous transfer is reset before the handle joins the multi handle.
  body_.clear();
  too_big_ = false;
  decided_ = 0;
  finished_ = false;
  error_[0] = '\0';
  if (CURLMcode mc = api->multi_add_handle(multi_, easy_); mc != CURLM_OK)
    co_return std::unexpected(api->multi_strerror(mc));
  attached_ = true;

  // Sleep until collect() sees the transfer end, or the task is cancelled.
  done_.expires_at(asio::steady_timer::time_point::max());
  std::error_code ec;
  co_await done_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!finished_) {
    detach();  // abandons the transfer and its connection
    co_return std::unexpected("petición cancelada");
  }

  // decided_ is checked first, because on_header's early stop also leaves result_ as an error. An
  // oversized body gives status 200 with over_limit set and no body.
  if (decided_ != 0) co_return HttpResponse{.status = decided_};
  if (result_ != CURLE_OK) {
    if (too_big_) co_return HttpResponse{.status = 200, .over_limit = max_body_};
    co_return std::unexpected(error_[0] ? std::string(error_) : std::string(api->easy_strerror(result_)));
  }
  HttpResponse response;
  api->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
  if (response.status == 200) response.body = std::move(body_);
  body_.clear();
  co_return response;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(std::shared_ptr<CurlCore> core) : core_(std::move(core)) {}
  // Closing here stops the core's pending waits from acting, since their handlers check closed_.
  ~CurlClient() override { core_->close(); }
  asio::awaitable<shell::Result<HttpResponse>> get(const HttpRequest& request) override {
    co_return co_await core_->get(request);
  }

 private:
  std::shared_ptr<CurlCore> core_;
};

}  // namespace

shell::Result<std::unique_ptr<HttpClient>> make_curl_client(asio::any_io_executor executor,
                                                            const HttpSettings& settings) {
  // libcurl must be loaded before init(), which calls it through api.
  if (auto loaded = load_curl(); !loaded) return std::unexpected(loaded.error());
  auto core = std::make_shared<CurlCore>(std::move(executor));
  if (auto ok = core->init(settings); !ok) return std::unexpected(ok.error());
  return std::make_unique<CurlClient>(std::move(core));
}

}  // namespace veltrana::shell
