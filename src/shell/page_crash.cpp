/*
 * Counts one window's page crashes within a sliding span, and builds the addresses a crashed page
 * returns to, reusing wake_url from page_rest.
 */
#include "shell/page_crash.h"

#include "shell/page_rest.h"

namespace veltrana::shell {
namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (unreserved(c)) {
      out += c;
    } else {
      // Taken as unsigned so that bytes of 0x80 and above split into two hex digits, e.g. 0xC3
      // gives "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

CrashStep CrashRun::crashed(Clock::time_point now, bool shown) {
  while (!recent_.empty() && now - recent_.front() >= kCrashSpan) recent_.pop_front();
  recent_.push_back(now);
  if (recent_.size() >= kCrashLimit) {
    recent_.clear();
    return CrashStep::Stop;
  }
  return shown ? CrashStep::Reload : CrashStep::ReloadWhenShown;
}

CrashReturn crash_return(std::string_view shown_url, bool form_answer, std::string_view service_origin) {
  std::string url = wake_url(shown_url, form_answer, service_origin);
  // A form answer or an empty address becomes the service's "/", and so is not a reload.
  const bool reload = url == shown_url;
  return {std::move(url), reload};
}

std::string stopped_page_url(std::string_view start_url, std::string_view shown_url, bool form_answer,
                             std::string_view service_origin) {
  std::string url = std::string(start_url) + "?caida=1";
  const std::string origin_slash = std::string(service_origin) + "/";
  if (!form_answer && shown_url.starts_with(origin_slash))
    url += "&abrir=" + percent_encoded(shown_url.substr(service_origin.size()));
  return url;
}

}  // namespace veltrana::shell
