#include "shell/linux/page_sleep.h"

#include <utility>

#include "shell/linux/page_watch.h"
#include "shell/linux/web_memory.h"

namespace veltrana::shell::linux_backend {

PageSleep::PageSleep(Page& page, std::chrono::seconds quiet, std::string service_origin)
    : page_(page), quiet_(quiet), service_origin_(std::move(service_origin)) {}

PageSleep::~PageSleep() { cancel_timer(); }

void PageSleep::arm() {
  cancel_timer();
  if (state_ == State::Awake)
    timer_ = g_timeout_add_seconds(static_cast<guint>(quiet_.count()), on_quiet_period_over, this);
}

void PageSleep::cancel_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

SleepVerdict PageSleep::may_sleep_now() const {
  const PageFacts facts = page_facts(page_.view());
  return may_sleep({.hidden = page_.hidden(),
                    .awake = state_ == State::Awake,
                    .user_input = facts.user_input,
                    .audible = facts.audible,
                    .capturing = facts.capturing,
                    .downloading = page_.downloading(),
                    .popups = page_.has_popups()});
}

gboolean PageSleep::on_quiet_period_over(gpointer self) {
  auto* s = static_cast<PageSleep*>(self);
  switch (s->may_sleep_now()) {
    case SleepVerdict::NotYet:
      return G_SOURCE_CONTINUE;
    case SleepVerdict::No:
      s->timer_ = 0;
      return G_SOURCE_REMOVE;
    case SleepVerdict::Sleep:
      break;
  }
  s->timer_ = 0;
  s->fall_asleep();
  return G_SOURCE_REMOVE;
}

// Where it wakes is read now: once its web process has ended, the view no
// longer gives its URL (its back-forward list still does).
void PageSleep::fall_asleep() {
  const PageFacts facts = page_facts(page_.view());
  wake_url_ = wake_url(facts.url, facts.form_answer, service_origin_);
  reload_ = wake_url_ == facts.url;
  state_ = State::Asleep;
  webkit_web_view_terminate_web_process(page_.view());
  trim_heap_soon();
}

// A reload brings the same back-forward entry back, with its history and its
// sessionStorage; a form's answer is left for the service's "/".
void PageSleep::wake() {
  cancel_timer();
  if (state_ != State::Asleep) return;
  state_ = State::Awake;
  page_.waking(wake_url_);
  if (reload_)
    webkit_web_view_reload(page_.view());
  else
    webkit_web_view_load_uri(page_.view(), wake_url_.c_str());
}

}  // namespace veltrana::shell::linux_backend
