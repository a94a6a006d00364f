// Downloads of the web views. A download is saved in the user's download
// folder (created when missing; the home folder when there is none) under the
// name the web view suggests, or the first free "name (1).ext" when that name
// is taken: WebKit's own default then fails with "File exists". Downloads are
// never refused. When one ends, the window's download_finished hook hears the
// outcome; WebKit emits "finished" after "failed" too, so failures are
// tracked here.
#include <glib.h>
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/download_name.h"
#include "shell/linux/gobject.h"
#include "shell/linux/downloads_webkit.h"

namespace veltrana::shell::linux_backend {
namespace {

using FinishedHook = std::function<void(const DownloadFinished&)>;

constexpr const char* kViewHookKey = "veltrana-download-finished";
constexpr const char* kContextKey = "veltrana-downloads";

struct Tracked {
  FinishedHook hook;
  bool failed = false;
};

std::string download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir && g_mkdir_with_parents(dir, 0755) == 0 && g_file_test(dir, G_FILE_TEST_IS_DIR)) return dir;
  return g_get_home_dir();
}

bool taken(const std::string& path) {
  GStatBuf st;
  return g_lstat(path.c_str(), &st) == 0;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string dir = download_dir();
  const std::string name = free_file_name(safe_file_name(suggested ? suggested : ""),
                                          [&dir](const std::string& n) { return taken(dir + "/" + n); });
  GCharPtr path(g_build_filename(dir.c_str(), name.c_str(), nullptr));
  GCharPtr uri(g_filename_to_uri(path.get(), nullptr, nullptr));
  if (!uri) return false;  // WebKit's default destination
  webkit_download_set_destination(download, uri.get());
  return true;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Tracked*>(data)->failed = true; }

void on_finished(WebKitDownload* download, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  DownloadFinished finished;
  finished.success = !tracked->failed;
  if (const char* destination = webkit_download_get_destination(download)) {
    if (GCharPtr path{g_filename_from_uri(destination, nullptr, nullptr)})
      finished.final_path = std::string(path.get());
  }
  if (tracked->hook) tracked->hook(finished);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* tracked = new Tracked;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    if (auto* hook = static_cast<FinishedHook*>(g_object_get_data(G_OBJECT(view), kViewHookKey))) tracked->hook = *hook;
  }
  g_object_set_data_full(G_OBJECT(download), "veltrana-tracked", tracked,
                         [](gpointer p) { delete static_cast<Tracked*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), tracked);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), tracked);
}

}  // namespace

bool is_download_interruption(const GError* error) {
  return g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

void attach_downloads(WebWindow& window) {
  WebKitWebView* view = window.web_view();
  g_object_set_data_full(G_OBJECT(view), kViewHookKey, new FinishedHook(window.hooks().download_finished),
                         [](gpointer p) { delete static_cast<FinishedHook*>(p); });
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!g_object_get_data(G_OBJECT(context), kContextKey)) {
    g_object_set_data(G_OBJECT(context), kContextKey, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  }
}

}  // namespace veltrana::shell::linux_backend
