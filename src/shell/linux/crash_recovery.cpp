#include "shell/linux/crash_recovery.h"

#include <utility>

#include "shell/linux/page_watch.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {
namespace {

// Long enough for the engine to be done with the process that ended, short
// enough for the user to see the page back at once.
constexpr guint kBackAfterMs = 500;

const char* why(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "superó su límite de memoria" : "se cerró de golpe";
}

}  // namespace

CrashRecovery::CrashRecovery(WebKitWebView* view, LoadRecovery& recovery, std::string start_url,
                             std::string service_origin)
    : view_(view), recovery_(recovery), start_url_(std::move(start_url)), service_origin_(std::move(service_origin)) {}

CrashRecovery::~CrashRecovery() {
  if (timer_) g_source_remove(timer_);
}

// What the page showed is read now, from its back-forward entry and what the
// page watch saw (the view no longer has a document).
void CrashRecovery::terminated(WebKitWebProcessTerminationReason reason, bool shown) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const PageFacts facts = page_facts(view_);
  const CrashStep step = run_.crashed(CrashRun::Clock::now(), shown);
  if (step == CrashStep::Stop) {
    sys::log_line(std::string("[ventana] la página ") + why(reason) + " " + std::to_string(kCrashLimit) +
                  " veces en un minuto; queda en la página de inicio hasta que se reintente");
    back_ = {stopped_page_url(start_url_, facts.url, facts.form_answer, service_origin_), false};
  } else {
    sys::log_line(std::string("[ventana] la página ") + why(reason) + "; se vuelve a abrir " +
                  (shown ? "ahora" : "al mostrar la ventana"));
    back_ = crash_return(facts.url, facts.form_answer, service_origin_);
  }
  pending_ = true;
  if (shown) {
    if (timer_) g_source_remove(timer_);
    timer_ = g_timeout_add(kBackAfterMs, on_due, this);
  }
}

void CrashRecovery::shown() {
  if (pending_ && !timer_) bring_back();
}

gboolean CrashRecovery::on_due(gpointer self) {
  auto* r = static_cast<CrashRecovery*>(self);
  r->timer_ = 0;
  r->bring_back();
  return G_SOURCE_REMOVE;
}

// A reload brings the same back-forward entry back, with its history and its
// sessionStorage. When that load fails for a network reason, the load
// recovery shows the start-up page, which then opens this URL.
void CrashRecovery::bring_back() {
  if (!pending_) return;
  pending_ = false;
  if (!back_.url.starts_with(start_url_)) recovery_.waking(back_.url);
  if (back_.reload)
    webkit_web_view_reload(view_);
  else
    webkit_web_view_load_uri(view_, back_.url.c_str());
}

}  // namespace veltrana::shell::linux_backend
