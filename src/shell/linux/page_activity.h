#pragma once
// What a window's page has under way besides itself: the downloads that its
// web views started (they run in the network process but report through the
// page's) and the windows that it opened (they share its web process). Each
// window counts its own; its web view and the views of the windows it opened
// point to the same count.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace veltrana::shell::linux_backend {

struct PageActivity {
  int downloads = 0;  // running
  int popups = 0;     // open
};
using PageActivityPtr = std::shared_ptr<PageActivity>;

// Makes `view` one of the views whose downloads and windows `activity` counts.
void attach_activity(WebKitWebView* view, PageActivityPtr activity);
// The count that `view` belongs to; null for a view of no window.
PageActivityPtr activity_of(WebKitWebView* view);

// Counts each download of `context` on the window of the web view that started
// it until the download ends; once per context.
void count_downloads(WebKitWebContext* context);

// Counts `popup`, the window of `view` that `opener`'s page opened, on the
// opener's count until the window is destroyed; what `view` starts or opens
// counts there too.
void count_popup(WebKitWebView* opener, WebKitWebView* view, GtkWidget* popup);

}  // namespace veltrana::shell::linux_backend
