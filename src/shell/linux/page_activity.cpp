/*
 * Keeps the shared PageActivity counts that a window's views point to. Each attached view holds a
 * reference under a GObject data key, and each counted download or popup holds another through its
 * signal closure, so the count lives until the last of them ends. count_downloads hooks a context
 * once; a download from a view with a count raises downloads until "finished". count_popup puts
 * the popup's view on the opener's count and lowers popups when the popup window is destroyed.
 */
#include "shell/linux/page_activity.h"

#include <utility>

namespace veltrana::shell::linux_backend {
namespace {

constexpr char kActivityKey[] = "veltrana-page-activity";

// A reference to a count, handed to GLib with a destroy notify that drops it.
gpointer hold(PageActivityPtr activity) { return new PageActivityPtr(std::move(activity)); }
// The unused GClosure* lets this serve as a closure's destroy notify; the object-data notify wraps
// it, taking one argument.
void drop(gpointer held, GClosure* = nullptr) { delete static_cast<PageActivityPtr*>(held); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A download from a view that was never attached, or from no view, is not counted.
  PageActivityPtr activity = view ? activity_of(view) : nullptr;
  if (!activity) return;
  ++activity->downloads;
  // "finished" follows "failed" and cancellation too.
  g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer held) {
                          --(*static_cast<PageActivityPtr*>(held))->downloads;
                        }),
                        hold(std::move(activity)), drop, G_CONNECT_DEFAULT);
}

}  // namespace

void attach_activity(WebKitWebView* view, PageActivityPtr activity) {
  g_object_set_data_full(G_OBJECT(view), kActivityKey, hold(std::move(activity)), [](gpointer p) { drop(p); });
}

PageActivityPtr activity_of(WebKitWebView* view) {
  auto* held = static_cast<PageActivityPtr*>(g_object_get_data(G_OBJECT(view), kActivityKey));
  return held ? *held : nullptr;
}

void count_downloads(WebKitWebContext* context) {
  static constexpr char kKey[] = "veltrana-download-count";
  // The marker makes a second call a no-op, so no download is counted twice.
  if (g_object_get_data(G_OBJECT(context), kKey)) return;
  g_object_set_data(G_OBJECT(context), kKey, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void count_popup(WebKitWebView* opener, WebKitWebView* view, GtkWidget* popup) {
  PageActivityPtr activity = activity_of(opener);
  if (!activity) return;
  // Sharing the opener's count means what the popup's view downloads or opens counts on the
  // opener's window too.
  attach_activity(view, activity);
  ++activity->popups;
  g_signal_connect_data(popup, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer held) {
                          --(*static_cast<PageActivityPtr*>(held))->popups;
                        }),
                        hold(std::move(activity)), drop, G_CONNECT_DEFAULT);
}

}  // namespace veltrana::shell::linux_backend
