#pragma once
// The session survives the web engine's network process: when it ends by
// itself (a crash, a kill), WebKit starts a new one on the next load, which
// reads the persistent cookies back from cookies.sqlite but has lost the
// session cookies, so the user would be signed out. The keeper holds a copy of
// the session cookies (every flag: HttpOnly, Secure, SameSite, domain, path),
// refreshed each time the engine says the cookies changed, and gives them to
// the new network process as soon as the old one has ended, before a page
// loads through it. Memory: one small copy of each session cookie (a few
// hundred bytes each).
#include <webkit2/webkit2.h>

#include <functional>

namespace veltrana::shell::linux_backend {

// Keeps `context`'s session cookies for as long as the context lives.
// `renewed` runs when a network process has replaced one that ended, for what
// else the context must tell the new one.
void keep_session_cookies(WebKitWebContext* context, std::function<void()> renewed);

}  // namespace veltrana::shell::linux_backend
