#pragma once
// A hidden window's page put to sleep like a background tab.
//
// Some quiet time after the window hides, the sleep asks whether the page may
// sleep now; if so, the page's session cookies, which live only in the
// network process, are read and kept in memory, and the window lets its web
// view and web context go (WebKit then ends the page's web process and the
// network process). Cookies and storage stay on disk. Waking (the window
// shown again) makes a new web view, hands the kept cookies to its network
// process, and then has the window load the start-up page, which leads to the
// live page.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <vector>

#include "shell/linux/gobject.h"

namespace veltrana::shell::linux_backend {

class PageSleep {
 public:
  // What the sleep asks of the page's window, and what it has it do.
  class Page {
   public:
    // The conditions under which a hidden page may sleep (may_sleep_now).
    virtual bool hidden() const = 0;
    virtual bool downloading() const = 0;  // a download that its views started runs
    virtual bool has_popups() const = 0;   // a window that its page opened is open

    // The cookie manager of the web view's context; asked only while there is
    // a web view.
    virtual WebKitCookieManager* cookie_manager() const = 0;
    // Lets the web view and its web context go.
    virtual void let_go() = 0;
    // Makes a new web view (and context) that loads nothing yet.
    virtual void make_view() = 0;
    // Has the web view load the start-up page.
    virtual void load_start_page() = 0;

   protected:
    ~Page() = default;
  };

  // Awake: the page is there. Dozing: its session cookies are being read, the
  // page is still there. Asleep: the web view is gone.
  enum class State { Awake, Dozing, Asleep };
  // Sleep: now. NotYet: ask again after another quiet period. No: the window
  // is shown (or the page already on its way to sleep): the timer ends.
  enum class Verdict { Sleep, NotYet, No };

  PageSleep(Page& page, std::chrono::seconds quiet);
  ~PageSleep();
  PageSleep(const PageSleep&) = delete;
  PageSleep& operator=(const PageSleep&) = delete;

  // The window hid (or was made hidden): the quiet period starts.
  void arm();
  // The window is shown: the page stays, or comes back.
  void wake();

  // Whether the hidden page may sleep now: asked when its quiet period ends.
  Verdict may_sleep_now() const;

  State state() const { return state_; }

 private:
  using SoupCookiePtr = Holder<SoupCookie, soup_cookie_free>;

  void cancel_timer();
  static gboolean on_quiet_period_over(gpointer self);
  void read_session_cookies();
  static void on_cookies_read(GObject* manager, GAsyncResult* result, gpointer self);
  void restore_next_cookie();
  void cookies_restored();
  static void on_cookie_restored(GObject* manager, GAsyncResult* result, gpointer self);

  Page& page_;
  std::chrono::seconds quiet_;
  State state_ = State::Awake;
  unsigned timer_ = 0;  // GLib source id of the next step to sleep, 0 when none
  // The cookie reading or restoring under way, cancelled when the window
  // wakes from a doze or goes away.
  GObjectPtr<GCancellable> cookie_work_;
  std::vector<SoupCookiePtr> session_cookies_;  // kept while asleep, in memory only
};

}  // namespace veltrana::shell::linux_backend
