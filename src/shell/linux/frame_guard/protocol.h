#pragma once
// What the web views and the frame guard, the module that runs inside
// WebKit's web process, tell each other.
#include <glib.h>

#include <string>

#include "shell/nav_rules.h"

namespace veltrana::shell::linux_backend::frame_guard {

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
// Web process -> view, parameter "b": a request for the top frame's next
// document leaves (redirects included), sent by POST (true) or not. The
// document that the view commits next is the answer to the last of them.
inline constexpr char kTopRequestMessage[] = "veltrana-frame-guard-top-request";
// A stopped navigation's request is rewritten to this URL: no handler knows
// its scheme, so the load fails at once in the web process and the page
// stays as it was.
inline constexpr char kStoppedUri[] = "veltrana-stopped:navigation";

// Initialisation data: the navigation rules' service origin, service host
// and channel host, then the top frame's table: its rules (scheme, match,
// verdict) and the verdict for the rest.
inline constexpr char kInitFormat[] = "(sssa(syy)y)";

// A floating reference: pass it on to a call that sinks it.
inline GVariant* encode_init_data(const NavRules& rules) {
  GVariantBuilder table;
  g_variant_builder_init(&table, G_VARIANT_TYPE("a(syy)"));
  for (const NavRule& rule : rules.top_frame.rules)
    g_variant_builder_add(&table, "(syy)", rule.scheme.c_str(), static_cast<guchar>(rule.match),
                          static_cast<guchar>(rule.verdict));
  return g_variant_new(kInitFormat, rules.service_origin.c_str(), rules.service_host.c_str(),
                       rules.channel_host.c_str(), &table, static_cast<guchar>(rules.top_frame.otherwise));
}

// Rules with only the top frame's table; nothing for data of another shape.
inline bool decode_init_data(GVariant* data, NavRules& rules) {
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(kInitFormat))) return false;
  const char *origin = nullptr, *host = nullptr, *channel = nullptr;
  GVariantIter* table = nullptr;
  guchar otherwise = 0;
  g_variant_get(data, "(&s&s&sa(syy)y)", &origin, &host, &channel, &table, &otherwise);
  rules = NavRules{.service_origin = origin, .service_host = host, .channel_host = channel};
  const char* scheme = nullptr;
  guchar match = 0, verdict = 0;
  while (g_variant_iter_loop(table, "(&syy)", &scheme, &match, &verdict))
    rules.top_frame.rules.push_back({scheme, static_cast<NavMatch>(match), static_cast<NavVerdict>(verdict)});
  g_variant_iter_free(table);
  rules.top_frame.otherwise = static_cast<NavVerdict>(otherwise);
  return true;
}

}  // namespace veltrana::shell::linux_backend::frame_guard
