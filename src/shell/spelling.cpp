#include "shell/spelling.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace veltrana::shell {
namespace {

// "es_AR.UTF-8@euro" -> "es_AR"; nothing for the C locale.
std::optional<std::string> tag_of(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '-', '_');
  return tag;
}

// The dictionary of a language when the user's own region has none: the
// language alone, then the regions this program's users most likely read
// (its own text is Argentine Spanish), then any region.
std::optional<std::string> any_of_language(const std::string& language, const std::vector<std::string>& available) {
  auto has = [&](const std::string& d) { return std::ranges::find(available, d) != available.end(); };
  std::vector<std::string> preferred{language};
  if (language == "es")
    preferred.insert(preferred.end(), {"es_AR", "es_ES"});
  else if (language == "en")
    preferred.insert(preferred.end(), {"en_US", "en_GB"});
  for (const auto& d : preferred)
    if (has(d)) return d;
  std::vector<std::string> regional;
  for (const auto& d : available)
    if (d.starts_with(language + "_")) regional.push_back(d);
  if (regional.empty()) return std::nullopt;
  return *std::ranges::min_element(regional);
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::vector<std::string>& available) {
  std::vector<std::string> chosen, languages;
  for (const auto& name : locale_names) {
    auto tag = tag_of(name);
    if (!tag) continue;
    std::string language = tag->substr(0, tag->find('_'));
    if (std::ranges::find(languages, language) != languages.end()) continue;
    std::optional<std::string> dictionary;
    if (std::ranges::find(available, *tag) != available.end())
      dictionary = *tag;
    else
      dictionary = any_of_language(language, available);
    if (!dictionary) continue;
    languages.push_back(language);
    chosen.push_back(*dictionary);
  }
  if (!chosen.empty()) return chosen;
  for (const char* fallback : {"es", "en"})
    if (auto dictionary = any_of_language(fallback, available)) return {*dictionary};
  return {};
}

}  // namespace veltrana::shell
