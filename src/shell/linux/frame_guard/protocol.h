#pragma once
// What the web views and the frame guard, the module that runs inside
// WebKit's web process, tell each other.

namespace veltrana::shell::linux::frame_guard {

// The module's directory relative to the installation prefix (the build tree
// has the same layout), and its file name there.
inline constexpr char kModuleDir[] = "lib/veltrana/web-extensions";
inline constexpr char kModuleFile[] = "libveltrana-frame-guard.so";

// Web process -> view, no parameter: the guard watches this view's page.
inline constexpr char kReadyMessage[] = "veltrana-frame-guard-ready";
// Web process -> view, parameter "s": the guard stopped a top-frame
// navigation to this URL, which the navigation policy refuses.
inline constexpr char kStoppedMessage[] = "veltrana-frame-guard-stopped";
// Web process -> view, parameter "s": the top frame's document is following
// a link of its own to this URL (the target is the top frame). Sent while the
// click is dispatched, so it reaches the view before that navigation's
// decision, which the view then takes itself.
inline constexpr char kTopLinkMessage[] = "veltrana-frame-guard-top-link";
// A stopped navigation's request is rewritten to this URL: no handler knows
// its scheme, so the load fails at once in the web process and the page
// stays as it was.
inline constexpr char kStoppedUri[] = "veltrana-stopped:navigation";

// Initialisation data, "(ssss)": the navigation policy's service origin,
// service host, asset scheme and channel host.
inline constexpr char kInitFormat[] = "(ssss)";

}  // namespace veltrana::shell::linux::frame_guard
