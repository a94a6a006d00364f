#pragma once
// A hidden window's page at rest: when it may be put to sleep, and where it
// wakes. A page sleeps like a background tab in a browser that saves memory,
// and only when that loses the user nothing: no unsent form input, no sound,
// no captured camera, microphone or screen, no download and no window of its
// own. A page that slept wakes at the document it showed, unless that
// document was the answer to a form submission, which is never sent again.
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrana::shell {

// What a hidden page has going when it is asked whether it may sleep.
struct PageNow {
  bool hidden = false;       // its window is hidden
  bool awake = true;         // not asleep already
  bool user_input = false;   // the user typed or chose something in a form field since its document loaded
  bool audible = false;      // media plays and can be heard
  bool capturing = false;    // the camera, the microphone or the screen is captured
  bool downloading = false;  // a download that it started runs
  bool popups = false;       // a window that it opened is open
};

enum class SleepVerdict : std::uint8_t {
  Sleep,   // now
  NotYet,  // something would be lost: ask again after another quiet period
  No,      // shown, or asleep already: stop asking
};

SleepVerdict may_sleep(const PageNow& page);

// Where a page that slept wakes, given the URL of the document it showed and
// whether that document answered a form submission: the same URL, or the
// service's "/" (for a form's answer, or a document of no known address).
std::string wake_url(std::string_view slept_url, bool form_answer, std::string_view service_origin);

}  // namespace veltrana::shell
