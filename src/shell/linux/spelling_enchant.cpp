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

void turn_on_spelling(WebKitWebContext* context) {
  // Chosen once: the context is made again after a sleep in the tray.
  static const std::vector<std::string> languages = spelling_languages(locale_names(), installed_dictionaries());
  if (languages.empty()) return;
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace veltrana::shell::linux_backend
