/*
 * Serves the shell's URI scheme. Each request's URI is parsed for host and path: the IPC host goes
 * to the command bridge when the table has commands, and the asset host gets a compiled-in asset.
 * The asset's body has a fresh nonce and the configured service origin written into its
 * placeholders, and it is sent with security headers. Any other host, an unparsable URI or a
 * missing asset ends in a not-found error. Registration hands WebKit a heap record that points at
 * the app and the command table, and a destroy function frees that record.
 */
#include "shell/linux/asset_scheme.h"

#include <string>
#include <string_view>

#include "shell/assets.h"
#include "shell/config.h"
#include "shell/linux/command_bridge.h"
#include "shell/linux/gobject.h"
#include "shell/linux/scheme_response.h"

namespace veltrana::shell::linux_backend {
namespace {

// Borrows both pointers. WebKit hands this record back with every request and deletes it through
// the destroy function given at registration.
struct SchemeTarget {
  App* app;
  const CommandTable* commands;
};

void finish_not_found(WebKitURISchemeRequest* request) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "recurso no encontrado"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again; e.g. replacing "a" with "aa" in "aa" gives "aaaa".
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& target = *static_cast<SchemeTarget*>(data);
  // A URI that fails to parse leaves host and path empty, so it falls through to not found.
  Holder<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  std::string host, path;
  if (uri) {
    const char* host_c = g_uri_get_host(uri.get());
    host = host_c ? host_c : "";
    path = g_uri_get_path(uri.get());
  }
  if (host == kIpcHost && !target.commands->empty()) {
    handle_ipc(*target.app, *target.commands, request);
    return;
  }
  if (host != kAssetHost) return finish_not_found(request);
  // An empty path or "/" means the start page.
  auto asset = load_asset(path.empty() || path == "/" ? "/index.html" : path);
  if (!asset) return finish_not_found(request);
  const AppConfig& config = target.app->config();
  // A new nonce for each response: the same value replaces the style placeholders in the body and
  // is passed to local_page_csp for the policy header.
  std::string nonce = make_nonce();
  replace_all(asset->body, kStyleNoncePlaceholder, nonce);
  replace_all(asset->body, "__VELTRANA_SERVICE_ORIGIN__", config.service_origin);

  finish_ok(request, asset->body, asset->content_type,
            {{"Content-Type", asset->content_type},
             {"Content-Security-Policy", local_page_csp(config, nonce)},
             {"Cache-Control", "no-store"},
             {"X-Content-Type-Options", "nosniff"}});
}

}  // namespace

void register_shell_scheme(WebKitWebContext* context, App& app, const CommandTable& commands) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, new SchemeTarget{&app, &commands},
                                         [](gpointer data) { delete static_cast<SchemeTarget*>(data); });
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace veltrana::shell::linux_backend
