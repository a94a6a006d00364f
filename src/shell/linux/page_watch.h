#pragma once
// What a window's page holds that putting it to sleep would lose, learnt from
// the web engine itself or from a script world that the page's own scripts
// cannot reach, never from what the page says:
//  - input that the user gave a form field (typed or chosen) in its top
//    document or in a frame of the service origin, since that document
//    loaded; a submit or a navigation of that document clears it. Only
//    trusted events count, watched from the world's listeners;
//  - audible media, and the camera, the microphone or the screen captured:
//    the web view's own state;
//  - whether the document it shows answered a form submission (POST), as the
//    frame guard sees the top frame's requests leave. Without the guard that
//    is not known, and counts as so.
#include <webkit2/webkit2.h>

#include <string>

namespace veltrana::shell::linux_backend {

// Starts watching `view`'s page, before it loads anything.
void watch_page(WebKitWebView* view, const std::string& service_origin);

struct PageFacts {
  bool user_input = false;
  bool audible = false;
  bool capturing = false;
  bool form_answer = false;
  std::string url;  // of the document it shows (its back-forward entry)
};

// What `view`'s page holds now; nothing for a view not watched.
PageFacts page_facts(WebKitWebView* view);

}  // namespace veltrana::shell::linux_backend
