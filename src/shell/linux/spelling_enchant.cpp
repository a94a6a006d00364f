#include "shell/linux/spelling_enchant.h"

#include <enchant.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/linux/gobject.h"
#include "shell/spelling.h"

namespace veltrana::shell::linux_backend {
namespace {

std::vector<std::string> installed_dictionaries() {
  Holder<EnchantBroker, enchant_broker_free> broker(enchant_broker_init());
  std::vector<std::string> found;
  if (!broker) return found;
  enchant_broker_list_dicts(
      broker.get(),
      [](const char* tag, const char*, const char*, const char*, void* out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(tag);
      },
      &found);
  return found;
}

// The locale's names in GLib's order: LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> locale_names() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  return names;
}

}  // namespace

// The engine loads its dictionaries on the main thread (es_AR: about 70 ms
// of CPU here, far longer on a busy machine, and finding them about 10 ms
// more), so the first context gets the checker as soon as the main loop is
// idle after it is made: after the window's first frame, and long before
// any page of the service can take the user's first word. The engine keeps
// the dictionaries it loaded, so a context made again later (after a sleep
// in the tray) gets them at once.
static gboolean apply(gpointer data) {
  // Chosen once, for every context of the run.
  static const std::vector<std::string> languages = spelling_languages(locale_names(), installed_dictionaries());
  if (languages.empty()) return G_SOURCE_REMOVE;
  auto* context = WEBKIT_WEB_CONTEXT(data);
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  return G_SOURCE_REMOVE;
}

void turn_on_spelling(WebKitWebContext* context) {
  static bool first = true;
  if (!std::exchange(first, false)) {
    apply(context);
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, apply, g_object_ref(context), g_object_unref);
}

}  // namespace veltrana::shell::linux_backend
