#include "shell/linux/spelling_enchant.h"

#include <enchant.h>

#include <string>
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

// Finding the dictionaries, and the engine loading its own, takes a moment
// (a few ms of CPU, much longer on a slow disk): it waits until the window
// has nothing more urgent to do, since only the service's text fields need it.
void turn_on_spelling(WebKitWebContext* context) {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) {
        // Chosen once: the context is made again after a sleep in the tray.
        static const std::vector<std::string> languages = spelling_languages(locale_names(), installed_dictionaries());
        if (languages.empty()) return G_SOURCE_REMOVE;
        auto* ctx = WEBKIT_WEB_CONTEXT(data);
        std::vector<const gchar*> list;
        for (const auto& language : languages) list.push_back(language.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(ctx, list.data());
        webkit_web_context_set_spell_checking_enabled(ctx, TRUE);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(context), g_object_unref);
}

}  // namespace veltrana::shell::linux_backend
