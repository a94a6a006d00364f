/*
 * A shown page or one already asleep always gets No, even while it plays sound. Activity only
 * delays sleep, and a form answer or an empty URL wakes at the origin's "/".
 */
#include "shell/page_rest.h"

namespace veltrana::shell {

SleepVerdict may_sleep(const PageNow& page) {
  if (!page.hidden || !page.awake) return SleepVerdict::No;
  if (page.user_input || page.audible || page.capturing || page.downloading || page.popups) return SleepVerdict::NotYet;
  return SleepVerdict::Sleep;
}

std::string wake_url(std::string_view slept_url, bool form_answer, std::string_view service_origin) {
  if (form_answer || slept_url.empty()) return std::string(service_origin) + "/";
  return std::string(slept_url);
}

}  // namespace veltrana::shell
