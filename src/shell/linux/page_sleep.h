#pragma once
// A hidden window's page put to sleep like a background tab, and only when
// that loses the user nothing (shell/page_rest.h decides, from what
// page_watch.h and the window report).
//
// Some quiet time after the window hides, the sleep asks whether the page may
// sleep now, and again after each further quiet period while the window stays
// hidden. Asleep, only the page's web process ends: the web view with its
// back-forward list stays, and so does the network process with the session's
// cookies (every flag kept), sessionStorage and TLS sessions. Waking (the
// window shown again) loads the document it showed again, or the service's
// "/" when that document answered a form, which is never sent again; the load
// recovery then knows that URL, so a service that is down on waking leads
// through the start-up page back to it.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "shell/clock.h"
#include "shell/page_rest.h"

namespace veltrana::shell::linux_backend {

class PageSleep {
 public:
  // What the sleep asks of the page's window, and what it has it do.
  class Page {
   public:
    // The window's conditions of may_sleep_now, besides the page's own.
    virtual bool hidden() const = 0;
    virtual bool downloading() const = 0;  // a download that its views started runs
    virtual bool has_popups() const = 0;   // a window that its page opened is open

    // The window's web view, watched by page_watch.h.
    virtual WebKitWebView* view() const = 0;
    // The page wakes at `url` with the load that follows: if it fails for a
    // network reason, the start-up page comes back with that URL.
    virtual void waking(const std::string& url) = 0;

   protected:
    ~Page() = default;
  };

  // Awake: the page runs. Asleep: its web process has ended.
  enum class State { Awake, Asleep };

  // `service_origin`: where a form's answer wakes (its "/"). The quiet
  // periods are timers of `clock` named "page-sleep".
  PageSleep(Page& page, Clock& clock, std::chrono::seconds quiet, std::string service_origin);
  ~PageSleep();
  PageSleep(const PageSleep&) = delete;
  PageSleep& operator=(const PageSleep&) = delete;

  // The window hid (or was made hidden): the quiet period starts.
  void arm();
  // The window is shown: the page stays, or comes back.
  void wake();

  // Whether the hidden page may sleep now: asked when each quiet period ends.
  SleepVerdict may_sleep_now() const;

  State state() const { return state_; }

 private:
  void start_quiet_period();
  void cancel_timer();
  void on_quiet_period_over();
  void fall_asleep();

  Page& page_;
  Clock& clock_;
  std::chrono::seconds quiet_;
  std::string service_origin_;
  State state_ = State::Awake;
  Clock::TimerId timer_ = 0;  // the quiet period's, 0 when none
  std::string wake_url_;      // while asleep: where it wakes
  bool reload_ = false;       // while asleep: waking reloads the document it showed
};

}  // namespace veltrana::shell::linux_backend
