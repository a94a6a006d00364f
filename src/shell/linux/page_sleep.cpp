#include "shell/linux/page_sleep.h"

#include <utility>

#include "shell/linux/page_watch.h"
#include "shell/linux/web_memory.h"

namespace veltrana::shell::linux_backend {

PageSleep::PageSleep(Page& page, Clock& clock, std::chrono::seconds quiet, std::string service_origin)
    : page_(page), clock_(clock), quiet_(quiet), service_origin_(std::move(service_origin)) {}

PageSleep::~PageSleep() { cancel_timer(); }

void PageSleep::arm() {
  cancel_timer();
  if (state_ == State::Awake) start_quiet_period();
}

void PageSleep::start_quiet_period() {
  timer_ = clock_.after("page-sleep", quiet_, [this] {
    timer_ = 0;
    on_quiet_period_over();
  });
}

void PageSleep::cancel_timer() {
  if (timer_) clock_.cancel(timer_);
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

void PageSleep::on_quiet_period_over() {
  switch (may_sleep_now()) {
    case SleepVerdict::NotYet:
      start_quiet_period();  // asked again after another one
      return;
    case SleepVerdict::No:
      return;
    case SleepVerdict::Sleep:
      fall_asleep();
      return;
  }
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
