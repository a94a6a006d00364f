#include "shell/linux/page_sleep.h"

#include <string>
#include <utility>

#include "shell/system.h"

namespace veltrana::shell::linux_backend {

PageSleep::PageSleep(Page& page, std::chrono::seconds quiet) : page_(page), quiet_(quiet) {}

PageSleep::~PageSleep() {
  cancel_timer();
  if (cookie_work_) g_cancellable_cancel(cookie_work_.get());
}

void PageSleep::arm() {
  cancel_timer();
  if (state_ == State::Awake)
    timer_ = g_timeout_add_seconds(static_cast<guint>(quiet_.count()), on_quiet_period_over, this);
}

void PageSleep::cancel_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

PageSleep::Verdict PageSleep::may_sleep_now() const {
  if (!page_.hidden() || state_ != State::Awake) return Verdict::No;
  // A download, a window the page opened, or cookies still on their way to
  // a new page: ask again after another period.
  if (page_.downloading() || page_.has_popups() || cookie_work_) return Verdict::NotYet;
  return Verdict::Sleep;
}

gboolean PageSleep::on_quiet_period_over(gpointer self) {
  auto* s = static_cast<PageSleep*>(self);
  switch (s->may_sleep_now()) {
    case Verdict::NotYet:
      return G_SOURCE_CONTINUE;
    case Verdict::No:
      s->timer_ = 0;
      return G_SOURCE_REMOVE;
    case Verdict::Sleep:
      break;
  }
  s->timer_ = 0;
  s->read_session_cookies();
  return G_SOURCE_REMOVE;
}

// Session cookies live only in the network process: read them before it goes,
// or the user would be signed out.
void PageSleep::read_session_cookies() {
  state_ = State::Dozing;
  cookie_work_ = adopt(g_cancellable_new());
  webkit_cookie_manager_get_all_cookies(page_.cookie_manager(), cookie_work_.get(), on_cookies_read, this);
}

void PageSleep::on_cookies_read(GObject* manager, GAsyncResult* result, gpointer self) {
  ErrorSlot error;
  GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, error.out());
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // woken, or the window is gone
  auto* s = static_cast<PageSleep*>(self);
  s->cookie_work_.reset();
  if (error) {
    sys::log_line("[ventana] la página oculta sigue despierta: no se pudieron leer las cookies de la sesión (" +
                  error.message() + ")");
    s->state_ = State::Awake;
    return;
  }
  s->session_cookies_.clear();
  for (GList* c = cookies; c; c = c->next) {
    SoupCookiePtr cookie(static_cast<SoupCookie*>(c->data));
    if (!soup_cookie_get_expires(cookie.get())) s->session_cookies_.push_back(std::move(cookie));
  }
  g_list_free(cookies);
  // Not from within the reading: its task still holds the cookie manager,
  // which must not outlive the context's data manager.
  s->timer_ = g_idle_add(
      [](gpointer data) {
        auto* sleep = static_cast<PageSleep*>(data);
        sleep->timer_ = 0;
        sleep->state_ = State::Asleep;
        sleep->page_.let_go();
        return G_SOURCE_REMOVE;
      },
      s);
}

void PageSleep::wake() {
  cancel_timer();
  if (state_ == State::Dozing) {
    // The page is still there; the reading, or the parting it led to, stops.
    if (cookie_work_) g_cancellable_cancel(cookie_work_.get());
    cookie_work_.reset();
    session_cookies_.clear();
  } else if (state_ == State::Asleep) {
    page_.make_view();
    restore_next_cookie();
  }
  state_ = State::Awake;
}

// The kept session cookies go to the new network process one by one.
void PageSleep::restore_next_cookie() {
  if (session_cookies_.empty()) {
    cookies_restored();
    return;
  }
  if (!cookie_work_) cookie_work_ = adopt(g_cancellable_new());
  SoupCookiePtr cookie = std::move(session_cookies_.back());
  session_cookies_.pop_back();
  webkit_cookie_manager_add_cookie(page_.cookie_manager(), cookie.get(), cookie_work_.get(), on_cookie_restored, this);
}

// The session is back in the network process: the page can come back.
void PageSleep::cookies_restored() {
  cookie_work_.reset();
  page_.load_start_page();
}

void PageSleep::on_cookie_restored(GObject* manager, GAsyncResult* result, gpointer self) {
  ErrorSlot error;
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, error.out());
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the window is gone
  if (error) sys::log_line("[ventana] no se pudo devolver una cookie de la sesión (" + error.message() + ")");
  static_cast<PageSleep*>(self)->restore_next_cookie();
}

}  // namespace veltrana::shell::linux_backend
