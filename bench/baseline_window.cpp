// Baseline for the start-up benchmarks: a minimal GTK + WebKitGTK window that
// loads the same start-up page from a custom scheme, or the service's own
// page directly, and nothing else.
//   bench_baseline_window DIST_DIR SERVICE_ORIGIN CERT_PEM
//   bench_baseline_window --url URL CERT_PEM
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {
// Set once by main before the loop starts; serve reads them on each request of the bench scheme.
std::string dist_dir, origin;

// Resumes the search past each inserted text, so a replacement that contains from is not replaced
// again: "aXa" with "a" to "aa" gives "aaXaa".
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The root path maps to index.html; any other path is appended to dist_dir as it stands.
  std::ifstream in(dist_dir + (path == "/" ? "/index.html" : path), std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  replace_all(body, "__VELTRANA_SERVICE_ORIGIN__", origin);
  replace_all(body, "__VELTRANA_STYLE_NONCE__", "bench");
  // The stream owns a heap copy of the text and frees it with g_free.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(g_strdup(body.c_str()), body.size(), g_free);
  // Only paths ending in .js are labelled as scripts; every other file is sent as HTML.
  webkit_uri_scheme_request_finish(request, stream, body.size(),
                                   path.ends_with(".js") ? "text/javascript" : "text/html");
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const bool direct = std::string(argv[1]) == "--url";
  dist_dir = argv[1];
  origin = argv[2];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  // Registered as secure, as https is, for WebKit's mixed-content checks.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_file(argv[3], nullptr);
  // A certificate file that cannot be read is skipped, and localhost then gets no exception.
  if (cert) webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // With --url the page in argv[2] loads directly; otherwise serve supplies it from dist_dir.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), direct ? argv[2] : "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
